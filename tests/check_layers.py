#!/usr/bin/env python3
"""Checks the arrows between the layers: every #include names a header of the file's own layer or
of a layer below it (as CMake links them, read from the build's layers.txt), and only platform/
includes the operating system's own headers. Prints each wrong arrow; exit 1 when there is one.

usage: check_layers.py SOURCE_DIR LAYERS_TXT
"""
import os
import re
import sys

SYSTEM_HEADERS = re.compile(
    r'#\s*include\s*<(unistd|spawn|dlfcn|fcntl|dirent|pwd|poll|netdb|sys/[^>]*|netinet/[^>]*|'
    r'arpa/[^>]*)\.h>')
INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')


def main():
    source, layers_txt = sys.argv[1], sys.argv[2]
    folder_of, deps_of = {}, {}
    for line in open(layers_txt):
        words = line.split()
        if not words:
            continue
        folder, target, deps = words[0], words[1], words[2:]
        folder_of[target] = folder
        deps_of[target] = deps
    layer_of_folder = {f: t for t, f in folder_of.items()}

    def below(target, seen=None):
        seen = set() if seen is None else seen
        for dep in deps_of.get(target, []):
            if dep in deps_of and dep not in seen:
                seen.add(dep)
                below(dep, seen)
        return seen

    def layer_of(path):
        best = None
        for folder in layer_of_folder:
            if path.startswith(folder + '/') and (best is None or len(folder) > len(best)):
                best = folder
        return layer_of_folder.get(best)

    errors = []
    for target, folder in sorted(folder_of.items()):
        allowed = below(target) | {target}
        root = os.path.join(source, folder)
        for name in sorted(os.listdir(root)):
            if not name.endswith(('.cpp', '.h')):
                continue
            rel = folder + '/' + name
            text = open(os.path.join(root, name), encoding='utf-8', errors='replace').read()
            for header in INCLUDE.findall(text):
                owner = layer_of(header)
                if owner and owner not in allowed:
                    errors.append(f'{rel}: includes {header} of {owner}, which {target} does not link')
            if folder != 'platform' and SYSTEM_HEADERS.search(text):
                errors.append(f'{rel}: calls the system directly; that belongs in platform/')
    for e in errors:
        print(e)
    if not errors:
        print(f'{len(folder_of)} layers, every arrow points down')
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main())
