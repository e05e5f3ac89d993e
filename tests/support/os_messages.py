"""What the module says for an operating-system error code.

On POSIX its text is strerror's for the errno value. On Windows the file
layer reports Windows' own error codes, so the text is the system's for
the Windows code that stands for the errno condition (which code depends
on what is missing: the file, or a folder on its way), or, for the
conditions the layer names itself, the C library's strerror text.
"""

import errno
import os
from typing import List

# The Windows error codes that stand for each errno condition the tests meet.
WINDOWS_CODES = {
    errno.ENOENT: (2, 3),  # ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
    errno.EEXIST: (80, 183),  # ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS
    errno.EACCES: (5,),  # ERROR_ACCESS_DENIED
}


def os_messages(code: int) -> List[str]:
    """The texts the module may give for `code`: one on POSIX, the
    system's texts for the matching Windows codes on Windows."""
    if os.name != "nt":
        return [os.strerror(code)]
    import ctypes

    return [ctypes.FormatError(c).rstrip(" .\r\n") for c in WINDOWS_CODES.get(code, ())] + [os.strerror(code)]
