#!/usr/bin/env python3
"""Builds vaults shaped like real ones from the documents of this machine, for
`bench_tree_walk --vault DIR`.

    python3 bench/real_corpus.py docs OUT
    python3 bench/real_corpus.py folders OUT [--folders N]

docs     copies documentation trees (/usr/share/doc, the page's packages,
         the system's script packages, the JDK's legal texts, the cloud SDK's
         Python tree) as they are:
         every plain-text document (README, CHANGELOG, LICENSE, copyright,
         *.txt, *.rst, *.md ...) becomes a note ("README" -> "README.md",
         "NOTES.txt" -> "NOTES.md"), every other file an attachment of its
         own name, size and time (sparse: its bytes do not matter to a tree),
         links stay links (their targets as they were), dot folders stay.
         Nested "node_modules" folders are named "packages": a vault has none,
         and the tree would leave them out while the stat walk goes in.
folders  the folders of /usr/lib, /usr/share and /usr/include, three times
         over (three archive years), each folder with one note of its own
         name holding a real document; the first copy keeps each folder's
         other files as attachments. --folders stops after N folders
         (default: all, about 52,000).
"""

import argparse
import os
import stat
import sys

DOC_TREES = [
    ("Debian docs", "/usr/share/doc"),
    ("Page packages", "/work/main/frontend/node_modules"),
    ("System packages", "/usr/lib/node_modules"),
    ("Python", "/usr/lib/python3"),
    ("JDK", "/usr/lib/jvm"),
    ("Cloud SDK", "/usr/lib/google-cloud-sdk"),
]
FOLDER_TREES = ["/usr/lib", "/usr/share", "/usr/include"]
YEARS = ["Archiv 2022", "Archiv 2023", "Archiv 2024"]
DOC_STEMS = ("readme", "changelog", "changes", "license", "licence", "history", "authors", "news",
             "notice", "copying", "copyright", "contributing", "todo", "thanks", "bugs", "faq")
DOC_EXTS = (".md", ".markdown", ".txt", ".rst", "")
MAX_DOC = 256 * 1024


def doc_name(name):
    """The note name of a plain-text document's file name, or None."""
    stem, ext = os.path.splitext(name)
    low_ext = ext.lower()
    if low_ext in (".md", ".markdown", ".txt", ".rst"):
        return stem + ".md" if low_ext != ".md" else name
    if low_ext == "" or stem.lower() in DOC_STEMS:
        base = name.split(".")[0].lower()
        if base in DOC_STEMS and low_ext not in (".gz", ".html", ".json", ".js", ".ts", ".pdf", ".png"):
            return name + ".md"
    return None


def read_text(path):
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_DOC + 1)
        if len(data) > MAX_DOC:
            return None
        data.decode("utf-8")
        return data
    except (OSError, UnicodeDecodeError):
        return None


def attachment(dst, st):
    with open(dst, "wb") as f:
        f.truncate(st.st_size)
    os.utime(dst, ns=(st.st_atime_ns, st.st_mtime_ns))


class Counts:
    def __init__(self):
        self.notes = self.folders = self.files = self.links = 0

    def __str__(self):
        return f"{self.notes} notes, {self.files} other files, {self.folders} folders, {self.links} links"


def copy_tree(src, dst, counts):
    os.makedirs(dst, exist_ok=True)
    counts.folders += 1
    try:
        entries = sorted(os.scandir(src), key=lambda e: e.name)
    except OSError:
        return
    taken = set()
    for e in entries:
        try:
            st = os.lstat(e.path)
        except OSError:
            continue
        name = e.name
        if stat.S_ISLNK(st.st_mode):
            os.symlink(os.readlink(e.path), os.path.join(dst, name))
            counts.links += 1
        elif stat.S_ISDIR(st.st_mode):
            copy_tree(e.path, os.path.join(dst, "packages" if name == "node_modules" else name), counts)
        elif stat.S_ISREG(st.st_mode):
            note = doc_name(name)
            text = read_text(e.path) if note else None
            if text is not None and note not in taken:
                taken.add(note)
                with open(os.path.join(dst, note), "wb") as f:
                    f.write(text)
                os.utime(os.path.join(dst, note), ns=(st.st_atime_ns, st.st_mtime_ns))
                counts.notes += 1
            elif name not in taken:
                taken.add(name)
                attachment(os.path.join(dst, name), st)
                counts.files += 1


def doc_pool():
    pool = []
    for _, tree in DOC_TREES[:2]:
        for dirpath, _, files in os.walk(tree):
            for f in files:
                if doc_name(f):
                    text = read_text(os.path.join(dirpath, f))
                    if text:
                        pool.append(text)
            if len(pool) >= 4000:
                return pool
    return pool


def folder_tree(out, limit, counts):
    pool = doc_pool()
    for copy, year in enumerate(YEARS):
        for tree in FOLDER_TREES:
            for dirpath, dirs, files in os.walk(tree):
                dirs.sort()
                rel = os.path.relpath(dirpath, "/usr")
                dst = os.path.join(out, year, rel)
                os.makedirs(dst, exist_ok=True)
                counts.folders += 1
                note = os.path.join(dst, os.path.basename(dirpath) + ".md")
                with open(note, "wb") as f:
                    f.write(pool[counts.notes % len(pool)])
                counts.notes += 1
                if copy == 0:
                    for name in files:
                        try:
                            st = os.lstat(os.path.join(dirpath, name))
                        except OSError:
                            continue
                        target = os.path.join(dst, name)
                        if os.path.exists(target):
                            continue
                        if stat.S_ISLNK(st.st_mode):
                            os.symlink(os.readlink(os.path.join(dirpath, name)), target)
                            counts.links += 1
                        elif stat.S_ISREG(st.st_mode):
                            attachment(target, st)
                            counts.files += 1
                if limit and counts.folders >= limit:
                    return


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("kind", choices=["docs", "folders"])
    ap.add_argument("out")
    ap.add_argument("--folders", type=int, default=0)
    a = ap.parse_args()
    if os.path.exists(a.out) and os.listdir(a.out):
        sys.exit(f"{a.out} is not empty")
    counts = Counts()
    if a.kind == "docs":
        for label, tree in DOC_TREES:
            if os.path.isdir(tree):
                copy_tree(tree, os.path.join(a.out, label), counts)
    else:
        folder_tree(a.out, a.folders, counts)
    print(f"{a.out}: {counts}")


if __name__ == "__main__":
    main()
