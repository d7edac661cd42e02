#!/usr/bin/env python3
"""Fails unless the lock table names every file of src/ and platform/ that takes a lock.

    scripts/check_lock_table.py --objects LIST [--programs LIST] [--nm NM] [--objdump OBJDUMP]
                                [--readelf READELF]
    scripts/check_lock_table.py --objects LIST1 --programs LIST1 --objects LIST2 ... --stale
    scripts/check_lock_table.py --self-test

LIST names object files one a line (the build writes code_objects.txt, the
objects of src/ and platform/, and program_objects.txt, those of every other
target: tests, fuzz targets, benchmarks). The lock table is
src/BasisClient/Execution/ForkLocks.hpp; its last section, "files", names
under each row of the table the source files that take the row's lock, by
family of lock function (FAMILIES below):

    //   [text of the row, as the table above has it]
    //       mutex: src/a/b.cpp src/a/c.cpp
    //       once: src/a/b.cpp

An object of src/ or platform/ takes a family when its undefined symbols
(nm -u) hold one of the family's functions; the file named for it is the
object's source. In an object of another target, each function that calls
a family's function, itself or through functions of the same object
(symbol table and relocation records), and that the object's debug
information declares in a file of src/ or platform/ (an inline function of
a header, made in a test's or program's own unit) makes that file take the
family. The unoptimised x86-64 build keeps every such function out of line;
objects built without debug information (the release build) are counted
and left to the presets with it. Every file of src/ and platform/ that
names a lock command of fcntl (F_SETLK, F_SETLKW, F_OFD_SETLK,
F_OFD_SETLKW) outside a comment takes the family fcntl too: a lock command
may reach fcntl through a wrapper, so an object's call of fcntl alone does
not tell it.

Each (file, family) found that the section does not name is one line
"<file> (<target>): calls <function> [<family>], not named", and the exit
status is 1; so is a row reference that the table above does not hold, a
named file that does not exist, and an unknown family. With --stale, given
the lists of every preset, an entry that no object of any of them needs is a
problem as well (each preset inlines differently, so one preset alone
cannot tell a stale entry).

What an object gave (its declarations, its inline locks, and the static
guards check's inline guards) is kept in object_checks_cache.json beside its
object list, by the object's size and time: the second check and the run
over every preset read each object once.
"""
import argparse
import bisect
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = "src/BasisClient/Execution/ForkLocks.hpp"
SECTION = re.compile(r"^//\s*-+\s*files\b")

# Lock functions by family. A family is what a row of the table states a rule
# for; the C library's functions that take a lock of their own are listed by
# the lock they take. Not listed, by choice: getenv and secure_getenv (read
# the environment without a lock), __cxa_atexit (a static's destructor,
# registered by a static initialiser before main, or under a guard that
# check_static_guards.py forbids), __cxa_thread_atexit and the dl* calls (the
# loader's lock, which the C library's fork makes anew in the child) and the
# stdio calls' own per-stream locks (each held only inside the call).
# pthread_atfork is a family of one file: every registration goes through
# flat::registerForkHandlers, which refuses one after load.
FAMILIES = {
    # A condition wait takes its mutex again before it returns.
    "mutex": ("pthread_mutex_lock pthread_mutex_trylock pthread_mutex_timedlock "
              "pthread_mutex_clocklock pthread_cond_wait pthread_cond_timedwait "
              "pthread_cond_clockwait mtx_lock mtx_trylock mtx_timedlock cnd_wait "
              "cnd_timedwait _ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE "
              "_ZNSt18condition_variable10_M_wait_untilERSt11unique_lockISt5mutexE"),
    "rwlock": ("pthread_rwlock_rdlock pthread_rwlock_wrlock pthread_rwlock_tryrdlock "
               "pthread_rwlock_trywrlock pthread_rwlock_timedrdlock pthread_rwlock_timedwrlock "
               "pthread_rwlock_clockrdlock pthread_rwlock_clockwrlock"),
    "spin": "pthread_spin_lock pthread_spin_trylock",
    # POSIX semaphores, and System V semaphores (semop may wait).
    "sem": "sem_wait sem_trywait sem_timedwait sem_clockwait semop semtimedop",
    "flock": "flock lockf lockf64",
    "fcntl": "fcntl fcntl64 __fcntl_time64 __libc_fcntl64",
    # std::call_once calls pthread_once with __once_proxy.
    "once": "pthread_once __once_proxy call_once",
    # The exit handlers' lock.
    "atexit": "atexit on_exit at_quick_exit",
    # The fork handlers' lock.
    "atfork": "pthread_atfork __register_atfork",
    # The time-zone lock.
    "time": ("localtime localtime_r gmtime gmtime_r mktime timelocal timegm tzset strftime "
             "strftime_l wcsftime wcsftime_l ctime ctime_r strptime strptime_l getdate getdate_r"),
    # Name-service lookups: the service's module list and actions.
    "nss": ("getpwuid getpwuid_r getpwnam getpwnam_r getgrgid getgrgid_r getgrnam getgrnam_r "
            "getgrouplist initgroups getspnam getspnam_r getlogin getlogin_r gethostbyname "
            "gethostbyname_r gethostbyname2 gethostbyname2_r gethostbyaddr gethostbyaddr_r "
            "getaddrinfo getnameinfo getservbyname getservbyname_r getservbyport getservbyport_r "
            "getprotobyname getprotobyname_r getprotobynumber getprotobynumber_r"),
    # Name-service walks (the user database's among them): each database's
    # walk lock, and the lookups' locks.
    "nssent": ("setpwent getpwent getpwent_r endpwent fgetpwent fgetpwent_r setgrent getgrent "
               "getgrent_r endgrent setspent getspent getspent_r endspent sethostent gethostent "
               "gethostent_r endhostent setservent getservent getservent_r endservent "
               "setprotoent getprotoent getprotoent_r endprotoent"),
    # The environment's lock (writers only: getenv takes none).
    "env": "setenv putenv unsetenv clearenv",
    # The locale lock.
    "locale": "setlocale newlocale duplocale freelocale",
    # A stream held across calls.
    "stdio": "flockfile ftrylockfile",
    # system's and popen's own locks.
    "system": "system popen pclose",
    "random": "rand random srand srandom initstate setstate",
    "iconv": "iconv_open iconv_close",
    "syslog": "openlog syslog vsyslog closelog",
}
FUNCTION_FAMILY = {f: family for family, names in FAMILIES.items() for f in names.split()}
TIME64 = re.compile(r"^__(\w+?)(?:_time)?64(_r)?$")  # i386 with 64-bit time_t and offsets
COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
FCNTL_LOCK = re.compile(r"\bF_(?:OFD_)?SETLKW?(?:64)?\b")
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl", ".ipp")

OBJECT = re.compile(r"/(src|platform)/CMakeFiles/([^/]+)\.dir/(.+)\.o$")
TARGET = re.compile(r"/CMakeFiles/([^/]+)\.dir/")


def family_of(symbol):
    """(family, function) of an undefined symbol, or None."""
    if symbol in FUNCTION_FAMILY:
        return FUNCTION_FAMILY[symbol], symbol
    m = TIME64.match(symbol)
    if m and m.group(1) + (m.group(2) or "") in FUNCTION_FAMILY:
        name = m.group(1) + (m.group(2) or "")
        return FUNCTION_FAMILY[name], name
    return None


def source_of(path):
    """(source under the tree, target) of an object of src/ or platform/."""
    m = OBJECT.search(os.path.normpath(path))
    if not m:
        return None, None
    return m.group(1) + "/" + m.group(3), m.group(2)


def undefined(nm, paths):
    """{object: [undefined symbols]}: one nm for many objects."""
    found = {}
    for i in range(0, len(paths), 200):
        out = subprocess.run([nm, "-u", "-A"] + paths[i:i + 200],
                             check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            path, _, rest = line.rpartition(":")
            if rest.split():
                found.setdefault(path, []).append(rest.split()[-1])
    return found


def tree_file(root, path):
    """The path under root of a file, when it lies in src/ or platform/. An
    object the compiler cache made for another checkout (its base dir lets a
    clone in another folder hit the cache) names that checkout's files: such
    a path counts when its part from src/ or platform/ on is a file of root."""
    path = os.path.normpath(path)
    rel = os.path.relpath(path, root)
    if rel.startswith(("src/", "platform/")):
        return rel
    parts = path.split(os.sep)
    for i, part in enumerate(parts):
        if part in ("src", "platform") and i > 0:
            rel = os.path.join(*parts[i:])
            if os.path.isfile(os.path.join(root, rel)):
                return rel
    return None


DIE = re.compile(r"^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: \d+ \((DW_TAG_\w+)\)")
ATTRIBUTE = re.compile(r"^\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*:\s*(.*)$")
INDIRECT = re.compile(r"^\(.*\):\s*(.*)$")


class DebugInfo:
    """Where the functions of an object are declared: the file of each
    function's DW_AT_decl_file, by linkage name (or name), from readelf."""

    WANTED = ("DW_AT_linkage_name", "DW_AT_MIPS_linkage_name", "DW_AT_name", "DW_AT_decl_file",
              "DW_AT_specification", "DW_AT_abstract_origin")

    def __init__(self, readelf, path):
        self.files = self._file_table(readelf, path)
        self.declared = {}      # linkage name: file index
        self.by_name = {}       # name of a function without a linkage name: file indexes
        dies, current, comp_dir = {}, None, ""
        proc = subprocess.Popen([readelf, "--debug-dump=info", path], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        for line in proc.stdout:
            if "Abbrev Number" in line:
                m = DIE.match(line)
                current = None
                if m and m.group(3) == "DW_TAG_subprogram":
                    current = dies.setdefault(int(m.group(2), 16), {})
                continue
            if current is None:
                if not comp_dir and "DW_AT_comp_dir" in line:
                    m = ATTRIBUTE.match(line)
                    comp_dir = INDIRECT.sub(r"\1", m.group(2).strip()) if m else ""
                continue
            m = ATTRIBUTE.match(line)
            if m and m.group(1) in self.WANTED:
                current[m.group(1)] = INDIRECT.sub(r"\1", m.group(2).strip())
        proc.wait()
        if not self.files.get("version5", True):
            self.files = self._resolve(self.files, comp_dir)
        else:
            self.files = self._resolve(self.files, None)
        self.plain = {}         # linkage name: the function's own name
        for die in dies.values():
            name, decl, seen, d, own = None, None, set(), die, None
            while d is not None and id(d) not in seen:
                seen.add(id(d))
                name = name or d.get("DW_AT_linkage_name") or d.get("DW_AT_MIPS_linkage_name")
                own = own or d.get("DW_AT_name")
                decl = decl if decl is not None else d.get("DW_AT_decl_file")
                m = re.search(r"<0x([0-9a-f]+)>", d.get("DW_AT_specification") or
                              d.get("DW_AT_abstract_origin") or "")
                d = dies.get(int(m.group(1), 16)) if m else None
            if decl and decl.split()[0].isdigit():
                if name:
                    self.declared.setdefault(name, int(decl.split()[0]))
                    self.plain.setdefault(name, own)
                elif die.get("DW_AT_name"):
                    self.by_name.setdefault(die["DW_AT_name"], set()).add(int(decl.split()[0]))
        self.has_lines = bool(self.files)

    @staticmethod
    def _file_table(readelf, path):
        """The first unit's directory and file tables, read up to its line
        program (DWARF 5 counts from 0, directory 0 the unit's folder;
        DWARF 4 from 1)."""
        dirs, files, mode, version = {}, {}, None, 5
        proc = subprocess.Popen([readelf, "--debug-dump=rawline", path], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        for line in proc.stdout:
            if line.strip().startswith("DWARF Version:"):
                version = int(line.split()[-1])
            elif "The Directory Table" in line:
                mode = "dirs"
            elif "The File Name Table" in line:
                mode = "files"
            elif "Line Number Statements" in line:
                break
            elif mode == "dirs":
                m = re.match(r"^\s*(\d+)\s+(?:\(.*?\):\s*)?(\S.*)$", line)
                if m:
                    dirs[int(m.group(1))] = m.group(2)
            elif mode == "files":
                m = re.match(r"^\s*(\d+)\s+(\d+)\s+(?:\d+\s+\d+\s+)?(?:\(.*?\):\s*)?(\S.*)$", line)
                if m:
                    files[int(m.group(1))] = (int(m.group(2)), m.group(3))
        proc.stdout.close()
        proc.kill()
        proc.wait()
        return {"version5": version >= 5, "dirs": dirs, "files": files}

    @staticmethod
    def _resolve(tables, comp_dir):
        dirs, files = dict(tables["dirs"]), tables["files"]
        if comp_dir is not None:
            dirs[0] = comp_dir
        base = dirs.get(0, comp_dir or "")
        table = {}
        for index, (d, name) in files.items():
            folder = dirs.get(d, base)
            if not os.path.isabs(folder):
                folder = os.path.join(base, folder)
            table[index] = os.path.normpath(os.path.join(folder, name))
        return table

    def files_of(self, function, plain):
        """The files that may declare a function: by its linkage name, else
        (a C function, a file-local one) by its plain name."""
        if function in self.declared:
            return {self.files.get(self.declared[function])} - {None}
        return {self.files.get(i) for i in self.by_name.get(plain, ())} - {None}


class ObjectCache:
    """What the checks read of an object, kept per object (its size and
    time) in a cache file in the build folder of its object list: reading
    objects is most of a check's time, and both checks and the run over
    every preset read the same ones."""

    FILE = "object_checks_cache.json"
    _entries, _files = {}, set()    # {kind: {object path: [stamp, value]}}

    @classmethod
    def get(cls, kind, root, path, compute):
        """compute()'s value for the object at path, read once per object."""
        stat = os.stat(path)
        key = os.path.abspath(path)
        stamp = [stat.st_size, stat.st_mtime_ns, os.path.abspath(root)]
        kept = cls._entries.get(kind, {}).get(key)
        if kept and kept[0] == stamp:
            return kept[1]
        value = compute()
        cls._entries.setdefault(kind, {})[key] = [stamp, value]
        return value

    @classmethod
    def load(cls, lists):
        """Reads the cache files of the build folders of the object lists."""
        for path in lists:
            name = os.path.join(os.path.dirname(os.path.abspath(path)), cls.FILE)
            cls._files.add(name)
            try:
                with open(name) as f:
                    for kind, entries in json.load(f).items():
                        cls._entries.setdefault(kind, {}).update(entries)
            except (OSError, ValueError, AttributeError):
                pass

    @classmethod
    def save(cls):
        """Writes each cache file whole (a new file renamed over the old
        one), with the entries of the objects under its folder and those
        another check wrote since this one read it."""
        for name in cls._files:
            folder = os.path.dirname(name) + os.sep
            kept = {}
            try:
                with open(name) as f:
                    kept = {kind: dict(entries) for kind, entries in json.load(f).items()}
            except (OSError, ValueError, AttributeError, TypeError):
                pass
            for kind, entries in cls._entries.items():
                kept.setdefault(kind, {}).update(
                    {k: v for k, v in entries.items() if k.startswith(folder)})
            temporary = f"{name}.{os.getpid()}"
            try:
                with open(temporary, "w") as f:
                    json.dump(kept, f)
                os.replace(temporary, name)
            except OSError:
                pass


class Declarations:
    """The functions an object declares in files of the tree: by linkage
    name and, for those without one, by plain name, each to its files
    under src/ or platform/ (read once per object, ObjectCache)."""

    def __init__(self, readelf, root, path):
        self.has_lines, self.declared, self.by_name = ObjectCache.get(
            "declarations", root, path, lambda: self._read(readelf, root, path))

    @staticmethod
    def _read(readelf, root, path):
        info = DebugInfo(readelf, path)
        in_tree = {index: tree_file(root, name) for index, name in info.files.items()}
        by_name = {}
        for name, indexes in info.by_name.items():
            files = sorted({in_tree[i] for i in indexes if in_tree.get(i)})
            if files:
                by_name[name] = files
        # A function declared outside the tree is kept (with no file) only
        # where its name is one that the lookup by plain name would find.
        declared = {name: in_tree.get(index) for name, index in info.declared.items()
                    if in_tree.get(index) or info.plain.get(name) in by_name}
        return info.has_lines, declared, by_name

    def files_of(self, function, plain):
        """The files of the tree that may declare a function: by its linkage
        name, else (a C function, a file-local one) by its plain name.
        Functions declared outside the tree have none."""
        if function in self.declared:
            return {self.declared[function]} - {None}
        return set(self.by_name.get(plain, ()))


def plain_names(names):
    """{symbol: its unqualified name}: c++filt's demangling without scope
    and parameters."""
    names = sorted(names)
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout
    plain = {}
    for name, text in zip(names, out.splitlines()):
        text = re.sub(r"\(.*$", "", text)
        plain[name] = re.split(r"::", text)[-1].strip()
    return plain


# Functions of the C++ library, its thread layer and the test framework: no
# file of the tree declares them, so an object whose only takers they are
# needs no debug information read.
FOREIGN = re.compile(r"^(_ZNK?St|_ZSt|_ZNK?9__gnu_cxx|_ZL\d+__gthread|__gthread|_ZNK?7testing)")


def functions_and_calls(objdump, path):
    """{function: [symbols its relocations name]} of an object, from its
    symbol table and relocation records (no disassembly)."""
    text = subprocess.run([objdump, "-tr", "-w", path], check=True, capture_output=True,
                          text=True).stdout
    functions = {}      # section: [(start, end, name)]
    relocations = []    # (section, offset, symbol)
    section, in_table = None, False
    for line in text.splitlines():
        if line.startswith("SYMBOL TABLE:"):
            in_table = True
            continue
        if line.startswith("RELOCATION RECORDS FOR ["):
            in_table, section = False, line[len("RELOCATION RECORDS FOR ["):-2]
            continue
        if in_table:
            # "<value> <7 flag columns> <section>\t<size> [.hidden] <name>"; F: a function.
            left, tab, right = line.partition("\t")
            value = left.split(" ", 1)[0]
            if not tab or not value:
                continue
            flags, sec = left[len(value) + 1:len(value) + 8], left[len(value) + 8:].strip()
            if "F" in flags and right.split():
                size, name = right.split()[0], right.split()[-1]
                start = int(value, 16)
                functions.setdefault(sec, []).append((start, start + int(size, 16), name))
            continue
        parts = line.split()
        if section and section.startswith(".text") and len(parts) == 3 and parts[1].startswith("R_"):
            symbol = re.sub(r"(?:@\w+)?(?:[-+]0x[0-9a-f]+)?$", "", parts[2])
            relocations.append((section, int(parts[0], 16), symbol))
    calls = {name: [] for entries in functions.values() for _, _, name in entries}
    starts = {}
    for sec, entries in functions.items():
        entries.sort()
        starts[sec] = [start for start, _, _ in entries]
    for sec, offset, symbol in relocations:
        # Aliases (a constructor's C1 and C2) share their start: each gets
        # the call.
        i = bisect.bisect_right(starts.get(sec, []), offset) - 1
        first = i
        while i >= 0 and starts[sec][i] == starts[sec][first]:
            start, end, name = functions[sec][i]
            if offset < end:
                calls[name].append(symbol)
            i -= 1
    return calls


def inline_uses(objdump, readelf, root, path, classify):
    """(has debug information, [(file of src/ or platform/, symbol)]): the
    functions of an object declared in a file of src/ or platform/ that call,
    themselves or through functions of the same object, a symbol that
    classify() accepts. The unoptimised builds keep each inline function a
    function of its own; where the compiler folded one into its caller, the
    caller's file is found."""
    calls = functions_and_calls(objdump, path)
    direct = {f: {s for s in symbols if classify(s)} for f, symbols in calls.items()}
    reach = {f: set(v) for f, v in direct.items()}
    changed = True
    while changed:
        changed = False
        for f, symbols in calls.items():
            for s in symbols:
                if s in reach and s != f and not reach[s] <= reach[f]:
                    reach[f] |= reach[s]
                    changed = True
    takers = {f: v for f, v in reach.items() if v}
    if all(FOREIGN.match(f) for f in takers):
        return True, []
    info = Declarations(readelf, root, path)
    plain = plain_names(f for f in takers if f not in info.declared)
    found = set()
    for f, symbols in takers.items():
        if FOREIGN.match(f):
            continue
        for source in info.files_of(f, plain.get(f, f)):
            found |= {(source, s) for s in symbols}
    return info.has_lines, sorted(found)


def parallel(function, items):
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        return list(pool.map(function, items))


def read_list(path):
    return sorted({line.strip() for line in open(path) if line.strip()})


class Table:
    """The lock table: its rows' text and its files section."""

    def __init__(self, root, path):
        self.path = path
        self.entries = {}      # (file, family): [(row, line number)]
        self.problems = []
        lines = open(os.path.join(root, path)).read().splitlines()
        start = next((i for i, line in enumerate(lines) if SECTION.match(line)), None)
        if start is None:
            self.problems.append(f"{path}: no files section (a comment line \"// ---- files ...\")")
            self.text = ""
            return
        self.text = " ".join(" ".join(line.lstrip("/").split()) for line in lines[:start]
                             if line.startswith("//"))
        row = family = None
        for number, line in enumerate(lines[start + 1:], start + 2):
            if not line.startswith("//"):
                break
            body = line[2:].strip()
            m = re.match(r"^\[(.+)\]$", body)
            if m:
                row, family = " ".join(m.group(1).split()), None
                if row not in self.text:
                    self.problems.append(f"{path}:{number}: row [{row}] is in no row of the table above")
                continue
            m = re.match(r"^([a-z0-9]+):\s+(\S.*)$", body)
            if m and row:
                family = m.group(1)
                if family not in FAMILIES:
                    self.problems.append(f"{path}:{number}: unknown family {family} "
                                         f"(known: {' '.join(FAMILIES)})")
                names = m.group(2).split()
            elif row and family and body.startswith(("src/", "platform/")):
                names = body.split()
            else:
                continue
            for name in names:
                self.entries.setdefault((name, family), []).append((row, number))


def lock_uses(root, objects, programs, nm, objdump, readelf):
    """({(file, family): [(function, where)]}, problems, notes) of the objects."""
    uses, problems, notes = {}, [], []
    present = []
    for path in objects:
        if not os.path.exists(path):
            problems.append("%s (%s): not built" % (source_of(path)[0] or path, source_of(path)[1] or "?"))
        else:
            present.append(path)
    for path, symbols in undefined(nm, present).items():
        source, target = source_of(path)
        if source is None:
            problems.append(f"{path}: not an object of src/ or platform/")
            continue
        for symbol in symbols:
            hit = family_of(symbol)
            if hit:
                uses.setdefault((source, hit[0]), []).append((hit[1], target))
    built = [p for p in programs if os.path.exists(p)]
    if len(built) < len(programs):
        notes.append(f"{len(programs) - len(built)} objects of other targets not built, not read")
    candidates = [p for p, symbols in undefined(nm, built).items()
                  if any(family_of(s) for s in symbols)]
    no_lines = 0
    results = parallel(lambda p: ObjectCache.get(
        "locks", root, p, lambda: inline_uses(objdump, readelf, root, p, family_of)), candidates)
    for path, (lines, found) in zip(candidates, results):
        no_lines += not lines
        target = (TARGET.search(path) or [None, "?"])[1]
        for source, symbol in found:
            family, function = family_of(symbol)
            uses.setdefault((source, family), []).append((function, f"inline in {target}"))
    if no_lines:
        notes.append(f"{no_lines} objects of other targets without debug information: the inline "
                     "functions of src/ and platform/ they make are checked on the presets with them")
    for folder in ("src", "platform"):
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(base, name)
                with open(full, errors="replace") as f:
                    m = FCNTL_LOCK.search(COMMENT.sub(" ", f.read()))
                if m:
                    uses.setdefault((os.path.relpath(full, root), "fcntl"), []).append(
                        (m.group(0), "source"))
    return uses, problems, notes


def check(root, table_path, presets, nm, objdump, readelf, stale):
    """presets: one (objects of src/ and platform/, objects of other targets) a preset."""
    table = Table(root, table_path)
    problems = list(table.problems)
    uses, notes = {}, []
    for objects, programs in presets:
        found, more_problems, more_notes = lock_uses(root, objects, programs, nm, objdump, readelf)
        problems += more_problems
        notes += more_notes
        for key, value in found.items():
            uses.setdefault(key, []).extend(value)
    for (source, family), where in sorted(uses.items()):
        if (source, family) not in table.entries:
            functions = sorted({f for f, _ in where})
            targets = sorted({t for _, t in where})
            problems.append(f"{source} ({', '.join(targets)}): calls {', '.join(functions)} "
                            f"[{family}], not named: add \"{family}: {source}\" under its row "
                            f"in the files section of {table_path}")
    for (source, family), rows in sorted(table.entries.items()):
        if not os.path.exists(os.path.join(root, source)):
            problems.append(f"{table_path}:{rows[0][1]}: {source} [{family}] names no file of the tree")
        elif stale and family in FAMILIES and (source, family) not in uses:
            problems.append(f"{table_path}:{rows[0][1]}: {source} [{family}] under [{rows[0][0]}]: "
                            "no object calls a function of the family")
    return problems, notes, uses


# Planted trees for --self-test: C sources (path: text), the files section,
# and per expected problem the texts its line holds (none: the tree passes).
SELF_TEST_ROWS = """\
// Locks.
//   The thread lock of src/lib/a.c                 PREP
//   The time zone                                  safe
"""
SELF_TEST_SOURCES = {
    "src/lib/a.c": "#include <pthread.h>\nstatic pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;\n"
                   "void a(void) { pthread_mutex_lock(&m); pthread_mutex_unlock(&m); }\n",
    "src/lib/t.c": "#include <time.h>\nvoid t(struct tm* out) { time_t n = 0; localtime_r(&n, out); }\n",
    "src/lib/h.hpp": "#include <mutex>\nstruct H {\n  std::mutex m;\n  int n = 0;\n"
                     "  void add() { std::lock_guard<std::mutex> hold(m); ++n; }\n};\n",
    "src/lib/f.h": "#include <fcntl.h>\n#define HOLD(fd, l) wrapped_fcntl(fd, F_SETLKW, l)\n",
    "tests/lib/h_test.cpp": "#include \"../../src/lib/h.hpp\"\nvoid use(H& h) { h.add(); }\n",
}
SELF_TEST_CASES = [
    ("every lock named", True, """\
//   [The thread lock of src/lib/a.c]
//       mutex: src/lib/a.c
//              src/lib/h.hpp
//       fcntl: src/lib/f.h
//   [The time zone]
//       time: src/lib/t.c
""", []),
    ("a planted lock the table does not name", False, """\
//   [The thread lock of src/lib/a.c]
//       mutex: src/lib/h.hpp
//       fcntl: src/lib/f.h
//   [The time zone]
//       time: src/lib/t.c
""", [["src/lib/a.c (lib): calls pthread_mutex_lock [mutex], not named", "add \"mutex: src/lib/a.c\""]]),
    ("a time conversion named for another family", False, """\
//   [The thread lock of src/lib/a.c]
//       mutex: src/lib/a.c src/lib/h.hpp
//       fcntl: src/lib/f.h
//   [The time zone]
//       mutex: src/lib/t.c
""", [["src/lib/t.c (lib): calls localtime_r [time], not named"]]),
    ("a header's inline lock made only in a test's unit", False, """\
//   [The thread lock of src/lib/a.c]
//       mutex: src/lib/a.c
//       fcntl: src/lib/f.h
//   [The time zone]
//       time: src/lib/t.c
""", [["src/lib/h.hpp (inline in lib_tests): calls pthread_mutex_lock [mutex], not named"]]),
    ("a lock command of fcntl behind a wrapper", False, """\
//   [The thread lock of src/lib/a.c]
//       mutex: src/lib/a.c src/lib/h.hpp
//   [The time zone]
//       time: src/lib/t.c
""", [["src/lib/f.h (source): calls F_SETLKW [fcntl], not named"]]),
    ("a row the table does not have, a gone file, an unknown family", False, """\
//   [The thread lock of src/lib/a.c]
//       mutex: src/lib/a.c src/lib/h.hpp src/lib/gone.c
//       fcntl: src/lib/f.h
//   [The time zone]
//       time: src/lib/t.c
//       clock: src/lib/t.c
//   [The process lock]
//       mutex: src/lib/a.c
""", [["row [The process lock] is in no row of the table above"],
      ["src/lib/gone.c [mutex] names no file of the tree"],
      ["unknown family clock"]]),
    ("an entry that no object needs, given every preset", True, """\
//   [The thread lock of src/lib/a.c]
//       mutex: src/lib/a.c src/lib/h.hpp src/lib/t.c
//       fcntl: src/lib/f.h
//   [The time zone]
//       time: src/lib/t.c
""", [["src/lib/t.c [mutex] under [The thread lock of src/lib/a.c]: no object calls a function of the family"]]),
]


def plant_tree(root, sources):
    """Writes the planted sources ({path: text}) under root."""
    for path, text in sources.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)


def compile_planted(root, source, target, flags):
    """Compiles a planted source into the object path the build would give it
    (build/<tree>/CMakeFiles/<target>.dir/<rest>.o); returns that path."""
    tree, rest = source.split("/", 1)
    obj = os.path.join(root, "build", tree, "CMakeFiles", target + ".dir", rest + ".o")
    os.makedirs(os.path.dirname(obj), exist_ok=True)
    compiler = "c++" if source.endswith(".cpp") else "cc"
    subprocess.run([compiler, "-g"] + flags + ["-c", os.path.join(root, source), "-o", obj], check=True)
    return obj


def judged(name, expected, problems):
    """Whether a planted tree gave exactly the expected problems (each a list
    of texts one problem holds); prints the verdict."""
    missing = [e for e in expected if not any(all(t in p for t in e) for p in problems)]
    if missing or len(problems) != len(expected):
        print("FAILED %s: expected %s, found %s" % (name, expected or "no problem", problems or "none"),
              file=sys.stderr)
        return False
    print("ok %s%s" % (name, "".join("\n    " + p for p in problems)))
    return True


def self_test(nm, objdump, readelf):
    if not shutil.which("cc") or not shutil.which("c++"):
        print("self-test: no C or C++ compiler", file=sys.stderr)
        return 1
    failed = 0
    with tempfile.TemporaryDirectory(prefix="check_lock_table.") as root:
        plant_tree(root, SELF_TEST_SOURCES)
        objects, programs = [], []
        for source, target, out in (("src/lib/a.c", "lib", objects), ("src/lib/t.c", "lib", objects),
                                    ("tests/lib/h_test.cpp", "lib_tests", programs)):
            out.append(compile_planted(root, source, target, ["-O0"]))
        for name, stale, files, expected in SELF_TEST_CASES:
            with open(os.path.join(root, "Locks.h"), "w") as f:
                f.write(SELF_TEST_ROWS + "//\n// ---- files ----\n//\n" + files + "#pragma once\n")
            problems, _, _ = check(root, "Locks.h", [(objects, programs)], nm, objdump, readelf, stale)
            failed += not judged(name, expected, problems)
        # The same objects read from a clone in another folder, as when the
        # compiler cache made them for another checkout: their debug
        # information names the first tree's files.
        with tempfile.TemporaryDirectory(prefix="check_lock_table.clone.") as clone:
            plant_tree(clone, SELF_TEST_SOURCES)
            with open(os.path.join(clone, "Locks.h"), "w") as f:
                f.write(SELF_TEST_ROWS + "//\n// ---- files ----\n//\n" + SELF_TEST_CASES[0][2] + "#pragma once\n")
            problems, _, _ = check(clone, "Locks.h", [(objects, programs)], nm, objdump, readelf, True)
            failed += not judged("objects made for another checkout, given every preset", [], problems)
    print("self-test: %d of %d trees misjudged" % (failed, len(SELF_TEST_CASES) + 1),
          file=sys.stderr if failed else sys.stdout)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objects", action="append", default=[],
                        help="objects of src/ and platform/ (code_objects.txt); once per preset")
    parser.add_argument("--programs", action="append", default=[],
                        help="objects of the other targets (program_objects.txt), "
                             "in the order of the --objects lists")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--root", default=ROOT)
    parser.add_argument("--stale", action="store_true",
                        help="also fail on entries no object needs (give every preset's lists)")
    parser.add_argument("--self-test", action="store_true", help="check the check against planted trees")
    args = parser.parse_args()
    if args.self_test:
        return self_test(args.nm, args.objdump, args.readelf)
    if not args.objects:
        parser.error("--objects is required")
    if len(args.programs) > len(args.objects):
        parser.error("more --programs lists than --objects lists")
    presets = []
    for i, path in enumerate(args.objects):
        objects = read_list(path)
        if not objects:
            print(f"{path}: no objects listed")
            return 1
        presets.append((objects, read_list(args.programs[i]) if i < len(args.programs) else []))
    ObjectCache.load(args.objects)
    problems, notes, uses = check(args.root, TABLE, presets, args.nm, args.objdump, args.readelf,
                                  args.stale)
    ObjectCache.save()
    for line in notes:
        print("note: " + line)
    for line in problems:
        print(line)
    count = sum(len(objects) + len(programs) for objects, programs in presets)
    if problems:
        print(f"{len(problems)} problem(s) in {count} objects: {TABLE} names, in its files section, "
              "each file of src/ and platform/ that calls a lock function under the row of its lock")
        return 1
    print(f"{count} objects, {len(uses)} (file, family) uses, each named in {TABLE}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
