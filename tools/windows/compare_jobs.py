"""Compares what the native job program wrote on Linux with what it wrote on
Windows (under Wine): the same files and folders, each file equal byte for
byte once CR LF is read as LF, and the same read-only files.

    python compare_jobs.py OUT_LINUX OUT_WINDOWS

Prints one line per file whose line ends differ (Windows writes CR LF) and
exits 1 on any other difference, naming it.
"""

import os
import stat
import sys

CRLF = b"\r\n"

def short(rel):
    """A long relative path with its middle left out, for the report."""
    return rel if len(rel) <= 90 else rel[:30] + " ... " + rel[-55:]


def tree(root):
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if name in dirs:
                entries[rel] = None
            else:
                with open(path, "rb") as f:
                    data = f.read()
                writable = bool(os.stat(path).st_mode & stat.S_IWUSR)
                entries[rel] = (data, writable)
    return entries


def main(linux_out, windows_out):
    linux, windows = tree(linux_out), tree(windows_out)
    problems = []
    for rel in sorted(set(linux) | set(windows)):
        if rel not in windows:
            problems.append(f"only the Linux build wrote {rel}")
        elif rel not in linux:
            problems.append(f"only the Windows build wrote {rel}")
        elif linux[rel] is None or windows[rel] is None:
            if (linux[rel] is None) != (windows[rel] is None):
                problems.append(f"{rel} is a folder in one run only")
        else:
            (l_data, l_writable), (w_data, w_writable) = linux[rel], windows[rel]
            if l_data.replace(CRLF, b"\n") != w_data.replace(CRLF, b"\n"):
                problems.append(f"{rel} differs beyond line ends")
            elif l_data != w_data:
                crlf = (l_data.count(CRLF), w_data.count(CRLF))
                print(f"line ends differ (CR LF: Linux {crlf[0]}, Windows {crlf[1]}): {short(rel)}")
            if l_writable != w_writable:
                problems.append(f"{rel} is read-only in one run only")
    files = sum(1 for v in linux.values() if v is not None)
    for problem in problems:
        print("DIFFERENT:", problem)
    print(f"compared {files} files: {'equal apart from line ends' if not problems else f'{len(problems)} differences'}")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
