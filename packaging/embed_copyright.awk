# Build tool: the package's machine-readable copyright file, with the notices of a library that
# is linked statically into the program.
# Usage: awk -v directory=DIR -v comment=TEXT -f embed_copyright.awk OURS LIBRARY_COPYRIGHT
# OURS is our own copyright file (DEP-5), LIBRARY_COPYRIGHT the installed copyright file of the
# library's Debian package (DEP-5). Writes ours with TEXT as the header's Comment, then the
# library's Files paragraphs but for its packaging (debian/*), each pattern put under DIR/, then
# our licence paragraphs and those of the library's that its paragraphs name and ours lack.
# Paragraphs and licence texts are copied as they are; only plain POSIX awk is needed.
BEGIN { RS = ""; FS = "\n" }  # a record per paragraph, a field per line

# The first line's value of a field ("Files", "License"), or "".
function value(name,    i, v) {
    for (i = 1; i <= NF; i++) {
        if (index($i, name ":") != 1) continue
        v = substr($i, length(name) + 2)
        sub(/^[ \t]+/, "", v)
        return v
    }
    return ""
}

# The paragraph with every pattern of its Files field (first and continuation lines) under DIR.
function moved(    i, out, line, words, n, w, in_files) {
    out = ""
    for (i = 1; i <= NF; i++) {
        line = $i
        if (index(line, "Files:") == 1) { in_files = 1; line = substr(line, 7) }
        else if (line !~ /^[ \t]/) in_files = 0
        if (in_files) {
            n = split(line, words, /[ \t]+/)
            line = (index($i, "Files:") == 1) ? "Files:" : "      "
            for (w = 1; w <= n; w++) if (words[w] != "") line = line " " directory "/" words[w]
        }
        out = out (i > 1 ? "\n" : "") line
    }
    return out
}

# TEXT folded into lines of at most 76 characters, continuation lines indented by one space.
function folded(text,    words, n, w, out, line) {
    n = split(text, words, " ")
    line = words[1]
    for (w = 2; w <= n; w++) {
        if (length(line) + 1 + length(words[w]) > 76) { out = out line "\n"; line = " " words[w] }
        else line = line " " words[w]
    }
    return out line
}

function only_packaging(patterns,    words, n, w) {
    n = split(patterns, words, /[ \t]+/)
    for (w = 1; w <= n; w++) if (words[w] != "" && words[w] !~ /^debian\//) return 0
    return 1
}

FNR == 1 && NR == 1 { header = $0 "\n" folded("Comment: " comment); next }
NR == FNR && value("Files") != "" { ours = ours "\n\n" $0; next }
NR == FNR { licences = licences "\n\n" $0; known[value("License")] = 1; next }
value("Files") != "" && !only_packaging(value("Files")) {
    theirs = theirs "\n\n" moved()
    split(value("License"), names, /[ \t]+/)
    for (n in names) if (names[n] !~ /^(or|and|with|)$/) needed[names[n]] = 1
    next
}
value("Files") == "" && value("License") != "" {
    name = value("License")
    their_licences[name] = $0; order[++count] = name
}
END {
    for (i = 1; i <= count; i++)
        if (needed[order[i]] && !known[order[i]]) licences = licences "\n\n" their_licences[order[i]]
    print header ours theirs licences
}
