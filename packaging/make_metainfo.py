#!/usr/bin/env python3
"""Writes the AppStream metainfo of the program; its releases come from the
release notes built into the page:  make_metainfo.py RELEASE_NOTES.md OUT.xml"""

import re
import sys
from xml.sax.saxutils import escape

HEADING = re.compile(r"^##\s+(\d+\.\d+\.\d+)\s*(?:[—–-]\s*(\d{4}-\d{2}-\d{2}))?\s*$")
ITEM = re.compile(r"^\s*[-*+]\s+(.*)$")


def plain(text):
    """Markdown inline marks removed: code, bold and links as their text."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    return re.sub(r"(\*\*|__|`)", "", text).strip()


def releases(notes):
    out = []
    for line in notes.splitlines():
        m = HEADING.match(line)
        if m:
            out.append({"version": m.group(1), "date": m.group(2), "items": []})
        elif out and ITEM.match(line):
            out[-1]["items"].append(plain(ITEM.match(line).group(1)))
    return out


def metainfo(notes):
    rel = []
    for r in releases(notes):
        date = f' date="{r["date"]}"' if r["date"] else ""
        items = "".join(f"\n          <li>{escape(i)}</li>" for i in r["items"])
        rel.append(
            f'    <release version="{r["version"]}"{date}>\n      <description>\n        <ul>{items}\n        </ul>\n'
            "      </description>\n    </release>"
        )
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<component type="desktop-application">
  <id>com.harrowfen.nimbra</id>
  <metadata_license>CC0-1.0</metadata_license>
  <project_license>LicenseRef-proprietary</project_license>
  <name>Nimbra</name>
  <summary>Tasks and notes over a folder of Markdown files</summary>
  <developer_name>Harrowfen</developer_name>
  <description>
    <p>
      Nimbra is a markdown-native GTD app: your inbox, projects, areas and
      references are ordinary Markdown files in a folder you choose, in the PARA layout.
    </p>
    <ul>
      <li>Capture tasks, see today's work and lists per context</li>
      <li>Edit notes with a live Markdown preview</li>
      <li>Move and rename notes with every wikilink kept intact</li>
    </ul>
  </description>
  <launchable type="desktop-id">com.harrowfen.nimbra.desktop</launchable>
  <categories>
    <category>Office</category>
    <category>ProjectManagement</category>
  </categories>
  <provides>
    <binary>nimbra</binary>
  </provides>
  <content_rating type="oars-1.1"/>
  <releases>
{chr(10).join(rel)}
  </releases>
</component>
"""


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        text = metainfo(f.read())
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(text)
