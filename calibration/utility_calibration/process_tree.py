"""Ending a process with every process it started, on Windows, where a
process has no group that one call could end: the tree is found through the
system's process list (each entry names its parent), whole, and then each
member is terminated; what a member started meanwhile is looked for after.

taskkill /T does the same walk, but not everywhere the command runs (Wine's
taskkill has no /T), so the walk is made here, with the same calls on every
Windows. A parent's process id outlives it in its children's entries and may
be given to a new process: a child counts only where it was created after
the parent, and every member's handle stays open until the end, so that no
member's id is given to another process meanwhile."""

from __future__ import annotations

import sys

# A tree whose members keep starting new ones is walked this often at most.
PASSES = 20

if sys.platform == "win32":
    import ctypes
    from ctypes import wintypes

    _kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)

    _SNAPPROCESS = 0x00000002
    _TERMINATE = 0x0001
    _QUERY_LIMITED_INFORMATION = 0x1000
    _SYNCHRONIZE = 0x00100000
    _INVALID_HANDLE = wintypes.HANDLE(-1).value

    class _Entry(ctypes.Structure):
        _fields_ = [("dwSize", wintypes.DWORD), ("cntUsage", wintypes.DWORD), ("th32ProcessID", wintypes.DWORD),
                    ("th32DefaultHeapID", ctypes.c_size_t), ("th32ModuleID", wintypes.DWORD),
                    ("cntThreads", wintypes.DWORD), ("th32ParentProcessID", wintypes.DWORD),
                    ("pcPriClassBase", wintypes.LONG), ("dwFlags", wintypes.DWORD),
                    ("szExeFile", wintypes.WCHAR * 260)]

    _kernel32.CreateToolhelp32Snapshot.argtypes = [wintypes.DWORD, wintypes.DWORD]
    _kernel32.CreateToolhelp32Snapshot.restype = wintypes.HANDLE
    _kernel32.Process32FirstW.argtypes = [wintypes.HANDLE, ctypes.POINTER(_Entry)]
    _kernel32.Process32FirstW.restype = wintypes.BOOL
    _kernel32.Process32NextW.argtypes = [wintypes.HANDLE, ctypes.POINTER(_Entry)]
    _kernel32.Process32NextW.restype = wintypes.BOOL
    _kernel32.OpenProcess.argtypes = [wintypes.DWORD, wintypes.BOOL, wintypes.DWORD]
    _kernel32.OpenProcess.restype = wintypes.HANDLE
    _kernel32.TerminateProcess.argtypes = [wintypes.HANDLE, wintypes.UINT]
    _kernel32.TerminateProcess.restype = wintypes.BOOL
    _kernel32.GetProcessTimes.argtypes = [wintypes.HANDLE] + [ctypes.POINTER(ctypes.c_ulonglong)] * 4
    _kernel32.GetProcessTimes.restype = wintypes.BOOL
    _kernel32.WaitForSingleObject.argtypes = [wintypes.HANDLE, wintypes.DWORD]
    _kernel32.WaitForSingleObject.restype = wintypes.DWORD
    _kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
    _kernel32.CloseHandle.restype = wintypes.BOOL

    def _pairs() -> list[tuple[int, int]]:
        """(process, parent) of every process the system lists now."""
        snapshot = _kernel32.CreateToolhelp32Snapshot(_SNAPPROCESS, 0)
        if snapshot in (None, _INVALID_HANDLE):
            return []
        try:
            entry = _Entry()
            entry.dwSize = ctypes.sizeof(_Entry)
            pairs = []
            more = _kernel32.Process32FirstW(snapshot, ctypes.byref(entry))
            while more:
                pairs.append((int(entry.th32ProcessID), int(entry.th32ParentProcessID)))
                more = _kernel32.Process32NextW(snapshot, ctypes.byref(entry))
            return pairs
        finally:
            _kernel32.CloseHandle(snapshot)

    def _created(handle: int) -> int:
        times = [ctypes.c_ulonglong() for _ in range(4)]
        if not _kernel32.GetProcessTimes(handle, *(ctypes.byref(t) for t in times)):
            return 0
        return times[0].value

    def end_tree(pid: int, wait_ms: int = 5000) -> int:
        """Terminates the process PID and every process started by it or
        by one of those, and waits (up to WAIT_MS each) until they have
        ended; the number of processes of the tree. A process that is gone
        already is passed over."""
        access = _TERMINATE | _QUERY_LIMITED_INFORMATION | _SYNCHRONIZE
        root = _kernel32.OpenProcess(access, False, pid)
        if not root:
            return 0
        members = {pid: (root, _created(root))}
        try:
            # The whole tree first, while every member lives: a member ended
            # leaves the list, and a child of its would be lost with it
            # (ended, a launcher's job ends the program it started).
            for _ in range(PASSES):
                if not _join(members, access):
                    break
            for handle, _ in members.values():
                _kernel32.TerminateProcess(handle, 1)
            # What a member started between the last look and its end.
            for _ in range(PASSES):
                newcomers = _join(members, access)
                if not newcomers:
                    break
                for handle in newcomers:
                    _kernel32.TerminateProcess(handle, 1)
            for handle, _ in members.values():
                _kernel32.WaitForSingleObject(handle, wait_ms)
            return len(members)
        finally:
            for handle, _ in members.values():
                _kernel32.CloseHandle(handle)

    def _join(members: dict[int, tuple[int, int]], access: int) -> list[int]:
        """Adds to MEMBERS (process id: handle, creation time) the
        processes the system lists whose parent is a member and which were
        created after it; the handles of those it added."""
        added = []
        for child, parent in _pairs():
            if parent not in members or child in members or child == parent:
                continue
            handle = _kernel32.OpenProcess(access, False, child)
            if not handle:
                continue
            created = _created(handle)
            if created < members[parent][1]:
                _kernel32.CloseHandle(handle)  # an older process that took a dead parent's id
                continue
            members[child] = (handle, created)
            added.append(handle)
        return added
