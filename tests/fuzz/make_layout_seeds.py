"""Writes the layout fuzzer's seed corpus: layout files as the library writes them, with the
two tables the target shows (IDs 0x00000001 and 0x00000002), and the damaged ones that the
program must survive.
Usage: make_layout_seeds.py DIRECTORY
"""

import os
import sys

WINDOWS = ("[Window][Dear ImGui Demo]\nPos=560,20\nSize=500,620\nCollapsed=0\n\n"
           "[Window][[ImGui: v1.86] テスト by Zarvo 2023/07]\nPos=20,20\nSize=520,340\nCollapsed=0\n\n")
TABLE = ("[Table][0x00000001,3]\nRefScale=13\nColumn 0  Weight=1.0000 Visible=1 Order=2 Sort=0v\n"
         "Column 1  Width=80 Visible=0 Order=0\nColumn 2  Weight=2.0000 Visible=1 Order=1\n\n")
WIDE = "[Table][0x00000002,64]\n" + "".join(f"Column {n}  Width={n} Order={63 - n}\n" for n in range(64)) + "\n"

SEEDS = {
    "saved": WINDOWS + TABLE + WIDE,
    "huge-count": WINDOWS + "[Table][0x00000001,1000000000]\n",
    "negative-count": WINDOWS + "[Table][0x00000001,-5]\n",
    "order-wraps": TABLE.replace("Order=2", "Order=64"),
    "sort-wraps": TABLE.replace("Sort=0v", "Sort=64v"),
    "zero-weight": TABLE.replace("Weight=2.0000", "Weight=0"),
    "absurd-window": "[Window][Dear ImGui Demo]\nPos=-32768,32767\nSize=99999,0\nCollapsed=-1\n",
    "carriage-returns": (WINDOWS + TABLE).replace("\n", "\r"),
    "zero-bytes": "[Table][0x00000001,3\0]\nColumn 0\0 Order=9\n[\0][\0]\n",
}


def main(directory):
    os.makedirs(directory, exist_ok=True)
    for name, text in SEEDS.items():
        with open(os.path.join(directory, name), "wb") as seed:
            seed.write(text.encode())
    with open(os.path.join(directory, "random-bytes"), "wb") as seed:
        seed.write(bytes((n * 7919 + 13) % 256 for n in range(4096)))


if __name__ == "__main__":
    main(sys.argv[1])
