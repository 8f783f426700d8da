#!/usr/bin/env python3
"""Refuses a file call by path in the game's logic that nobody reviewed.

Below the game root every road goes through the root held open (`RootAnchor`, the `_at` calls
of `platform`), one name at a time and never through a link. A call that takes a whole path
(std::filesystem, open/fopen/streams, the system's and the platform's calls by path, our own
by-path helpers, a child's program and folders) follows every link on the way, so in src/game,
src/appearance and src/addon_archive it may stand only where the path is not below the root.
Each such call is an entry of the reviewed list, with its reason, in one of its sections:

    [outside]   the path lies outside the root: the file the player chose, the machine's Java,
                TMPDIR, the launcher's own folders
    [root]      the root itself or a name directly in it, reached as the anchor is
    [helper]    a private step of a by-path helper on its caller's path
    [by-path]   below the root, but taken by a child or the file manager, which only know paths
    <file> | <function> | <call> | <why>

An entry is keyed by the file, the function the call stands in and the call's text with its
spaces collapsed, never by a line number. The check fails, printing file:line and the call, on
a call that no entry names, and on an entry that names no call. Calls inside the by-path
helpers themselves (in src/game/files, src/game/download, src/addon_archive) are passed over:
each call of a helper is checked where it is made. What it cannot see: a call through a name
of another spelling (a function pointer, a `using` declaration).

Usage: check_path_calls.py --source <dir> --list <file> [--print]
  --print  writes every call found in the list's form, for reviewing.
Folders scanned (below --source): src/game, src/appearance, src/addon_archive.
"""

import argparse
import pathlib
import re
import sys

FOLDERS = ("src/game", "src/appearance", "src/addon_archive")

# std::filesystem functions that look at or change the file system by path.
FILESYSTEM = (
    "canonical weakly_canonical relative proximate copy copy_file copy_symlink "
    "create_directories create_directory create_directory_symlink create_hard_link "
    "create_symlink equivalent exists file_size hard_link_count is_block_file "
    "is_character_file is_directory is_empty is_fifo is_other is_regular_file is_socket "
    "is_symlink last_write_time permissions read_symlink remove remove_all rename "
    "resize_file space status symlink_status"
).split()
# Of those, the ones that also take a file_status, which touches nothing.
STATUS_TAKING = set(
    "exists is_block_file is_character_file is_directory is_fifo is_other is_regular_file "
    "is_socket is_symlink".split()
)
# directory_entry members that look at the entry's path again.
ENTRY_MEMBERS = (
    "is_symlink is_directory is_regular_file is_other is_fifo is_socket is_block_file "
    "is_character_file file_size last_write_time symlink_status hard_link_count refresh"
).split()
# The system's and libraries' calls by path.
SYSTEM = (
    "open creat stat lstat access mkdir rmdir unlink rename link symlink readlink realpath "
    "chmod chown lchown truncate opendir statvfs utime utimes mkdtemp mkstemp chdir fopen "
    "freopen zip_open zip_source_file archive_read_open_filename archive_write_open_filename "
    "archive_read_disk_open"
).split()
# The platform's calls by path (the `_at` ones take an open folder).
PLATFORM = (
    "available_space create_exclusive open_for_reading open_no_follow open_beneath "
    "create_folders_beneath sync_directory replace_file rename_no_replace remove_file "
    "entry_status_no_follow entry_status open_folder final_wide_path "
    "FileLock::try_acquire FileLock::try_acquire_existing FileLock::open_existing "
    "FileLock::open_lock_file"
).split()
# Our own by-path helpers, with the argument counts of their by-path forms (None: any); a form
# with another count takes the root held open.
HELPERS = {
    "write_file_atomic": {2},
    "copy_file_atomic": {4},
    "rename_no_replace": None,
    "ensure_free_space": {2},
    "list_files_recursive": {2, 3},
    "sha256_file": {2},
    "read_json_file": {1},
    "read_json_document": {2},
    "store_json_text": {2},
    "write_json_file": {2},
    "open_state_file": {1},
    "ensure_no_link_in_path": None,
    "join_managed_path": None,
    "file_matches_checksum": {3},
    "existing_file_matches": None,
    "matches_checksum": None,
    "existing_matches": None,
    "read_game_location_json": None,
    "write_game_location_json": None,
    "check_plain_path": None,
    "open_regular_file": None,
    "plain_file_metadata": None,
    "ensure_plain_folder": None,
    "stage_totem_file": None,
    "stage_addon_copy": None,
    "copy_into_new_file": None,
    "inspect_addon_archive": None,
}
# A child's program and files, run, opened or entered by path when it starts.
CHILD_FIELDS = ("program", "stdout_file", "stderr_file", "working_directory")
# Where the by-path helpers live: their own bodies are passed over, their callers checked.
HELPER_HOMES = ("src/game/files/", "src/game/download/", "src/addon_archive/")

# The list's sections: why a call may take a path.
SECTIONS = ("[outside]", "[root]", "[helper]", "[by-path]")

KEYWORDS_BEFORE_CALL = {"return", "co_return", "throw", "else", "do", "case", "not", "and", "or"}


def blank_comments_and_strings(text):
    """The text with comments and the insides of string and character literals made spaces,
    line breaks kept, so that offsets and line numbers stay those of the file."""
    out = list(text)
    i, n = 0, len(text)

    def blank(start, end):
        for k in range(start, end):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            blank(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            blank(i, end)
            i = end
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            blank(i + 2, end - 1)
            i = end
        elif c == '"' or (c == "'" and not is_digit_separator(text, i)):
            k = i + 1
            while k < n and text[k] != c and text[k] != "\n":
                k += 2 if text[k] == "\\" else 1
            blank(i + 1, min(k, n))
            i = k + 1
        else:
            i += 1
    return "".join(out)


def is_digit_separator(text, i):
    """Whether the quote at `i` separates digits of a number (1'000'000)."""
    k = i - 1
    while k >= 0 and (text[k].isalnum() or text[k] in "'."):
        k -= 1
    return k + 1 < i and text[k + 1].isdigit() and i + 1 < len(text) and text[i + 1].isalnum()


def matching(code, start, opening, closing):
    """The offset just past the bracket that closes the one at `start`."""
    depth = 0
    for k in range(start, len(code)):
        if code[k] == opening:
            depth += 1
        elif code[k] == closing:
            depth -= 1
            if depth == 0:
                return k + 1
    return len(code)


def top_level_arguments(inner):
    parts, depth, current = [], 0, []
    for ch in inner:
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append("".join(current).strip())
            current = []
        else:
            current.append(ch)
    last = "".join(current).strip()
    if last or parts:
        parts.append(last)
    return parts


class Scopes:
    """For every offset of a file, the function its code stands in, found from the braces: a
    namespace, class, struct, union or enum block is passed through; the first other block whose
    head has a parameter list is a function, named by the identifier before that list."""

    HEAD_KIND = re.compile(r"\b(namespace|class|struct|union|enum)\b")
    NAME = re.compile(r"((?:~?[A-Za-z_]\w*::)*~?[A-Za-z_]\w*|operator\s*[^\s(]+)\s*$")

    def __init__(self, code):
        self.spans = []  # (start, end, name, head) of each function body
        stack = []  # entries: ("pass", class name or None) or ("function", name, head, start)
        boundary = 0
        i = 0
        while i < len(code):
            ch = code[i]
            if ch == "{":
                head = code[boundary:i]
                in_function = any(entry[0] == "function" for entry in stack)
                if in_function:
                    stack.append(("block",))
                else:
                    head = self.without_template_parameters(head)
                    kind = self.HEAD_KIND.search(head)
                    paren = self.first_parameter_list(head)
                    if kind and (paren < 0 or kind.start() < paren):
                        name = None
                        if kind.group(1) in ("class", "struct", "union"):
                            found = re.search(r"\b(?:class|struct|union)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)", head)
                            name = found.group(1) if found else None
                        stack.append(("pass", name))
                    elif paren >= 0:
                        stack.append(("function", self.function_name(head, paren), head, i))
                    else:
                        stack.append(("block",))
                boundary = i + 1
            elif ch == "}":
                if stack:
                    entry = stack.pop()
                    if entry[0] == "function":
                        classes = [e[1] for e in stack if e[0] == "pass" and e[1]]
                        name = entry[1]
                        if classes and "::" not in name:
                            name = classes[-1] + "::" + name
                        self.spans.append((entry[3], i, name, entry[2]))
                boundary = i + 1
            elif ch == ";":
                boundary = i + 1
            i += 1

    @staticmethod
    def without_template_parameters(head):
        """The head without `template <...>`, whose `class T` names no class."""
        found = re.search(r"\btemplate\s*<", head)
        if not found:
            return head
        end = matching(head.replace("(", " ").replace(")", " "), found.end() - 1, "<", ">")
        return head[:found.start()] + " " * (end - found.start()) + head[end:]

    @staticmethod
    def first_parameter_list(head):
        depth = 0
        for k, ch in enumerate(head):
            if ch == "<":
                depth += 1
            elif ch == ">":
                depth = max(0, depth - 1)
            elif ch == "(" and depth == 0:
                return k
        return head.find("(")

    def function_name(self, head, paren):
        found = self.NAME.search(head[:paren])
        if found:
            return re.sub(r"\s+", "", found.group(1))
        assigned = re.search(r"([A-Za-z_]\w*)\s*=\s*[^=]*$", head[:paren])
        return assigned.group(1) if assigned else "<unnamed>"

    def at(self, offset):
        """The innermost function around `offset`: its name and head, or (None, "")."""
        best = None
        for start, end, name, head in self.spans:
            if start <= offset <= end and (best is None or start > best[0]):
                best = (start, name, head)
        return (best[1], best[2]) if best else (None, "")


def status_names(code):
    """Identifiers a file declares as a file_status (so `fs::is_directory(status)` reads none)."""
    names = set(re.findall(r"\bfile_status\s+([A-Za-z_]\w*)", code))
    names |= set(re.findall(r"\bauto\s*&?\s*([A-Za-z_]\w*)\s*=\s*(?:std::filesystem|fs)::(?:symlink_)?status\s*\(", code))
    return names


def defines_member(code, name):
    """Whether the file defines a function `Class::name` of its own (a member, not std's)."""
    return re.search(r"\b(?!fs::|filesystem::|std::)[A-Za-z_]\w*::" + re.escape(name) + r"\s*\(", code) is not None


def is_definition(code, start):
    """Whether the name at `start` is declared or defined there rather than called."""
    before = code[:start].rstrip()
    if not before:
        return False
    last = before[-1]
    if last == ">" and not before.endswith("->"):
        return True
    if last == "*" or last == "&":
        word = re.search(r"([A-Za-z_]\w*)\s*[*&]+$", before)
        return word is not None and word.group(1) not in KEYWORDS_BEFORE_CALL and not before.endswith("&&")
    word = re.search(r"([A-Za-z_]\w*)$", before)
    return word is not None and word.group(1) not in KEYWORDS_BEFORE_CALL


def find_calls(path, text):
    """Every call by path in the file `path`: (line, function, call text), in order."""
    code = blank_comments_and_strings(text)
    scopes = Scopes(code)
    statuses = status_names(code)
    found = []

    def add(start, end):
        call = re.sub(r"\s+", " ", text[start:end]).strip()
        call = re.sub(r"\( ", "(", re.sub(r" \)", ")", call))
        function, head = scopes.at(start)
        if path.startswith(HELPER_HOMES) and helper_body(function, head):
            return  # the by-path helper's own step on the caller's path: its callers are checked
        found.append((code.count("\n", 0, start) + 1, function or "<file>", call, head, start))

    def call_end(open_at):
        return matching(code, open_at, code[open_at], ")" if code[open_at] == "(" else "}")

    def arguments(open_at):
        end = call_end(open_at)
        return top_level_arguments(code[open_at + 1:end - 1]), end

    names = "|".join(FILESYSTEM)
    for m in re.finditer(r"(?<![\w:])(?:std::filesystem|fs)::(" + names + r")\s*\(", code):
        args, end = arguments(m.end() - 1)
        if m.group(1) in STATUS_TAKING and len(args) == 1:
            arg = args[0].lstrip("*& ")
            if arg in statuses or re.match(r"(?:std::filesystem::|fs::)?(?:symlink_)?status\s*\(", arg) \
                    or re.search(r"(?:\.|->)(?:symlink_)?status\s*\(\s*\w*\s*\)$", arg):
                continue
        add(m.start(), end)
    # Unqualified, found by argument-dependent lookup on a path, unless the file has a function
    # or a variable of that name of its own.
    unqualified = list(re.finditer(r"(?<![\w:.>])(" + names + r")\s*\(", code))
    own = {m.group(1) for m in unqualified if is_definition(code, m.start())}
    own |= set(re.findall(r"\b(?:auto|bool)\s*&?\s*(" + names + r")\s*=", code))
    for m in unqualified:
        if m.group(1) in ("remove", "rename") or m.group(1) in own or defines_member(code, m.group(1)):
            continue  # the C calls of remove and rename are looked for below
        args, end = arguments(m.end() - 1)
        if args:
            add(m.start(), end)
    for m in re.finditer(r"(?<![\w:])::remove\s*\(", code):
        add(m.start(), arguments(m.end() - 1)[1])  # C's; a bare remove( may be the algorithm
    for m in re.finditer(r"(?<![\w:])(?:std::filesystem|fs)::(?:(?:recursive_)?directory_iterator|directory_entry)\b"
                         r"\s*(?:[A-Za-z_]\w*\s*)?([({])", code):
        args, end = arguments(m.end() - 1)
        if args:
            add(m.start(), end)
    for m in re.finditer(r"(?:\.|->)(" + "|".join(ENTRY_MEMBERS) + r")\s*\(", code):
        args, end = arguments(m.end() - 1)
        if len(args) <= 1:
            owner = re.search(r"([A-Za-z_][\w\]\[]*(?:\(\))?)\s*(?:\.|->)$", code[:m.start() + (2 if code[m.start()] == "-" else 1)])
            start = owner.start() if owner else m.start()
            add(start, end)
    for m in re.finditer(r"(?<![\w:.>])(?:::)?(" + "|".join(SYSTEM) + r")\s*\(", code):
        if is_definition(code, m.start()):
            continue
        args, end = arguments(m.end() - 1)
        add(m.start(), end)
    for m in re.finditer(r"(?<![\w:])std::(?:i|o)?fstream\b\s*(?:[A-Za-z_]\w*\s*)?([({])", code):
        args, end = arguments(m.end() - 1)
        if args:
            add(m.start(), end)
    for m in re.finditer(r"(?<![\w:])platform::(" + "|".join(PLATFORM) + r")\s*\(", code):
        args, end = arguments(m.end() - 1)
        add(m.start(), end)
    for m in re.finditer(r"\bAT_FDCWD\b", code):
        open_at = code.rfind("(", 0, m.start())
        name = re.search(r"((?:[A-Za-z_]\w*::)*[A-Za-z_]\w*)\s*$", code[:open_at])
        if name:
            add(name.start(), call_end(open_at))
    helper_names = "|".join(re.escape(h) for h in HELPERS)
    for m in re.finditer(r"(?<![\w.>])(?:(?:game|addon_archive|detail)::)*(" + helper_names + r")\s*(?:<[^<>()]*>)?\s*\(", code):
        helper = m.group(1)
        if is_definition(code, m.start()) or code[:m.start()].endswith("ZipArchive::"):
            continue
        if code[max(0, m.start() - 10):m.start()].endswith("platform::"):
            continue  # counted as the platform's
        args, end = arguments(code.index("(", m.end() - 1))
        counts = HELPERS[helper]
        if counts is not None and len(args) not in counts:
            continue
        add(m.start(), end)
    for m in re.finditer(r"(?:\.|->)(" + "|".join(CHILD_FIELDS) + r")\s*=(?!=)", code):
        end = code.find(";", m.end())
        owner = re.search(r"[A-Za-z_][\w.>-]*$", code[:m.start()])
        add(owner.start() if owner else m.start(), end)

    unique = {}
    for line, function, call, head, start in found:
        unique.setdefault(start, (line, function, call))
    return sorted(unique.values())


def helper_body(function, head):
    """Whether code in `function` is the by-path helper's own body: its callers are checked."""
    if not function:
        return False
    short = function.split("::")[-1]
    qualified = function if function in HELPERS else short
    return qualified in HELPERS and "RootAnchor" not in head


def read_list(path):
    entries = []
    section = None
    problems = []
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line in SECTIONS:
            section = line[1:-1]
            continue
        fields = line.split(" | ")
        if section is None or len(fields) < 4 or not fields[-1].strip():
            problems.append(f"{path}:{number}: not an entry of a section: {line}")
            continue
        call = " | ".join(fields[2:-1])
        entries.append({"line": number, "file": fields[0], "function": fields[1], "call": call,
                        "why": fields[-1], "section": section, "used": False})
    return entries, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("--list", required=True, type=pathlib.Path)
    parser.add_argument("--print", action="store_true")
    options = parser.parse_args()

    calls = []
    for folder in FOLDERS:
        base = options.source / folder
        for file in sorted(list(base.rglob("*.cpp")) + list(base.rglob("*.h"))):
            relative = file.relative_to(options.source).as_posix()
            for line, function, call in find_calls(relative, file.read_text(encoding="utf-8")):
                calls.append((relative, line, function, call))
    if options.print:
        for relative, line, function, call in calls:
            print(f"{relative} | {function} | {call} | ?  # line {line}")
        return 0

    entries, problems = read_list(options.list)
    index = {}
    for entry in entries:
        index.setdefault((entry["file"], entry["function"], entry["call"]), []).append(entry)
    for relative, line, function, call in calls:
        listed = index.get((relative, function, call))
        if listed:
            for entry in listed:
                entry["used"] = True
        else:
            problems.append(f"{relative}:{line}: {call} (in {function}) is a call by path that {options.list.name} "
                            "does not list; below the game root go through the root held open")
    for entry in entries:
        if not entry["used"]:
            problems.append(f"{options.list}:{entry['line']}: names no call: {entry['file']} | {entry['function']} | "
                            f"{entry['call']}")
    if problems:
        print("File calls by path that nobody reviewed:\n  " + "\n  ".join(problems), file=sys.stderr)
        return 1
    print(f"{len(calls)} calls by path, each reviewed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
