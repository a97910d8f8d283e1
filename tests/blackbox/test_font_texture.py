"""The font texture: the atlas uploaded as one byte of coverage a pixel must draw, through the
renderer backend's own shader, the very pixels of the RGBA texture the backend makes itself:
glyphs of every font, anti-aliased lines, the software mouse cursor and filled shapes. The same
frame is drawn both ways by tests/render/font_texture_frame.cpp in a private X server."""

import os
import subprocess
import unittest

from harness import TempDir, XServer

FRAME = os.environ.get("CORVEL_FONT_TEXTURE_FRAME", "")
WIDTH, HEIGHT = 1080, 800
BACKGROUND = bytes([115, 140, 153])  # the clear colour (0.45, 0.55, 0.60)


def pixels(data):
    return [data[i:i + 3] for i in range(0, len(data), 4)]


class FontTextureTest(unittest.TestCase):
    def frame(self, x, cwd, texture):
        path = os.path.join(cwd, texture + ".rgba")
        completed = subprocess.run([FRAME, texture, path], env=x.env(), capture_output=True, timeout=120)
        self.assertEqual(completed.returncode, 0, completed.stderr.decode(errors="replace"))
        with open(path, "rb") as file:
            data = file.read()
        self.assertEqual(len(data), WIDTH * HEIGHT * 4)
        return data

    def test_one_byte_texture_draws_the_pixels_of_the_backends_rgba_texture(self):
        with XServer(window_manager=False) as x, TempDir() as cwd:
            backend = self.frame(x, cwd, "backend")
            ours = self.frame(x, cwd, "ours")
        drawn = pixels(backend)
        self.assertGreater(sum(1 for p in drawn if p == b"\xff\xff\xff"), 2000, "no text drawn")
        self.assertGreater(sum(1 for p in drawn if p != BACKGROUND), WIDTH * HEIGHT // 3, "no windows drawn")
        differing = sum(1 for a, b in zip(drawn, pixels(ours)) if a != b)
        self.assertEqual(differing, 0, f"{differing} pixels differ")


if __name__ == "__main__":
    unittest.main()
