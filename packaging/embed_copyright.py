#!/usr/bin/env python3
"""Build tool: the package's machine-readable copyright file, with the notices of a library
that is linked statically into the program.

Usage: embed_copyright.py OURS LIBRARY_COPYRIGHT DIRECTORY DESCRIPTION OUTPUT

OURS is our own copyright file (DEP-5). LIBRARY_COPYRIGHT is the installed copyright file of the
library's Debian package (DEP-5). Its Files paragraphs, but for its packaging (debian/*), follow
ours with DIRECTORY/ before each pattern, and the licence paragraphs they need that ours lacks
are added at the end; DESCRIPTION, one line, goes into the header's Comment field.
Paragraphs, fields and licence texts are copied as they are.
"""

import sys
import textwrap


def paragraphs(text):
    """The file's paragraphs, each a list of (field name, raw lines)."""
    result = []
    for block in text.strip("\n").split("\n\n"):
        fields = []
        for line in block.split("\n"):
            if line.startswith((" ", "\t")) and fields:
                fields[-1][1].append(line)
            else:
                fields.append((line.split(":", 1)[0], [line]))
        result.append(fields)
    return result


def field(paragraph, name):
    """A field's value lines (the first one after its name), or None."""
    for field_name, lines in paragraph:
        if field_name == name:
            return [lines[0].split(":", 1)[1].strip()] + [line.strip() for line in lines[1:]]
    return None


def files(paragraph):
    value = field(paragraph, "Files")
    return value and " ".join(value).split()


def licence(paragraph):
    """The licence expression of a paragraph's License field: 'public-domain or Expat'."""
    value = field(paragraph, "License")
    return value and value[0]


def render(paragraph):
    return "\n".join(line for _, lines in paragraph for line in lines)


def licence_names(expression):
    return {word for word in expression.split() if word not in ("or", "and", "with")}


def moved(paragraph, directory):
    """A Files paragraph whose patterns are put under DIRECTORY."""
    patterns = files(paragraph)
    lines = ["Files: " + "\n       ".join(directory + "/" + pattern for pattern in patterns)]
    return [("Files", lines)] + [item for item in paragraph if item[0] != "Files"]


def main(ours_path, library_path, directory, description, output_path):
    with open(ours_path, encoding="utf-8") as file:
        ours = paragraphs(file.read())
    with open(library_path, encoding="utf-8") as file:
        library = paragraphs(file.read())

    header, *ours = ours
    header = header + [("Comment", textwrap.wrap("Comment: " + description, 76, subsequent_indent=" ",
                                                    break_long_words=False, break_on_hyphens=False))]
    our_files = [p for p in ours if files(p)]
    our_licences = [p for p in ours if not files(p)]
    library_files = [moved(p, directory) for p in library
                     if files(p) and not all(pattern.startswith("debian/") for pattern in files(p))]

    needed = set()
    for paragraph in library_files:
        needed |= licence_names(licence(paragraph))
    known = {licence(p) for p in our_licences}
    added = [p for p in library if not files(p) and licence(p) in needed - known]

    text = "\n\n".join(render(p) for p in [header] + our_files + library_files + our_licences + added)
    with open(output_path, "w", encoding="utf-8") as file:
        file.write(text + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__.split("\n\n")[1])
    main(*sys.argv[1:])
