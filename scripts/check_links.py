#!/usr/bin/env python3
"""Checks an offline copy: every relative link of every saved page (href, src, srcset, data,
poster, url() and @import in style blocks and attributes) and of every saved style sheet must name
a file inside the mirror. Links with a scheme or starting with '#' or '//' leave the copy and are
only counted.

usage: check_links.py MIRROR_DIR [--site URL=HOST_FOLDER]...
With --site, a link to URL... counts as broken too when the mirror holds its file below
HOST_FOLDER (a link to the web for a file that is in the copy).
Prints one line per broken link and a summary; exits 1 when a link is broken.
"""
import os
import re
import sys
from html.parser import HTMLParser
from urllib.parse import unquote

URL_IN_STYLE = re.compile(r"""url\(\s*['"]?([^'")\s]+)|@import\s+['"]([^'"]+)['"]""", re.I)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


class Links(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []
        self.in_style = False

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None:
                continue
            if name in ("href", "src", "data", "poster"):
                self.links.append(value)
            elif name == "srcset":
                for candidate in value.split(","):
                    if candidate.strip():
                        self.links.append(candidate.split()[0])
            elif name == "style":
                self.links.extend(a or b for a, b in URL_IN_STYLE.findall(value))
        self.in_style = tag == "style"

    def handle_endtag(self, tag):
        if tag == "style":
            self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            self.links.extend(a or b for a, b in URL_IN_STYLE.findall(data))


def saved_file(mirror, sites, link):
    """The mirror's file for an absolute link to one of `sites`, or None."""
    for base, folder in sites:
        if link.startswith(base):
            rest = link[len(base):].split("#", 1)[0]
            if "?" in rest:
                return None  # saved under a name of its own
            path = os.path.join(mirror, folder, unquote(rest, encoding="latin-1"))
            return path if os.path.isfile(path) else None
    return None


def main():
    mirror = os.path.realpath(sys.argv[1])
    args = sys.argv[2:]
    sites = []
    while len(args) >= 2 and args[0] == "--site":
        base, _, folder = args[1].partition("=")
        sites.append((base, folder))
        args = args[2:]
    pages = local = leaving = 0
    broken = []
    for folder, dirs, files in os.walk(mirror):
        if os.path.relpath(folder, mirror).split(os.sep)[0] == "temp":
            continue
        for name in sorted(files):
            path = os.path.join(folder, name)
            with open(path, encoding="latin-1") as f:
                text = f.read()
            if name.lower().endswith((".htm", ".html")):
                pages += 1
                parser = Links()
                parser.feed(text)
                links = parser.links
            elif name.lower().endswith(".css"):
                links = [a or b for a, b in URL_IN_STYLE.findall(text)]
            else:
                continue
            for link in links:
                if SCHEME.match(link) or link.startswith(("#", "//")):
                    if saved_file(mirror, sites, link):
                        broken.append("%s: %s (saved in the copy)" %
                                      (os.path.relpath(path, mirror), link))
                    leaving += 1
                    continue
                local += 1
                target = unquote(link.split("#", 1)[0].split("?", 1)[0], encoding="latin-1")
                resolved = os.path.realpath(os.path.join(folder, target))
                inside = resolved.startswith(mirror + os.sep)
                if not inside or not os.path.isfile(resolved):
                    broken.append("%s: %s" % (os.path.relpath(path, mirror), link))
    for line in broken:
        print("broken link in " + line)
    print("%d saved pages, %d local links, %d leaving the copy; %s" %
          (pages, local, leaving,
           "every local link resolves to a saved file" if not broken
           else "%d broken" % len(broken)))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
