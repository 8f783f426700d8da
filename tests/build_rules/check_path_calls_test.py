#!/usr/bin/env python3
"""The check of the calls by path (cmake/check_path_calls.py) on a small tree of its own: a call
that no entry names fails with its file and line, an entry that names no call fails, and what
takes no path, or takes the root held open, is never counted."""

import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "cmake" / "check_path_calls.py"

SOURCE = textwrap.dedent("""\
    #include "game/files/files.h"

    namespace veltra::game {
    namespace fs = std::filesystem;

    // fs::remove_all(root) in a comment is no call, "fs::remove(x)" in a text neither.
    GameResult<void> keep(const RootAnchor& anchor, const fs::path& path) {
        const char* text = "fs::remove(x)";
        std::error_code ec;
        const auto status = fs::symlink_status(path, ec);
        if (fs::is_directory(status)) return {};
        return write_file_atomic(anchor, path, text);
    }

    GameResult<void> drop(const fs::path& path) {
        std::error_code ec;
        fs::remove(path,
                   ec);
        return write_file_atomic(path, "x");
    }

    }  // namespace veltra::game
    """)

LISTED = [
    "src/game/road/road.cpp | keep | fs::symlink_status(path, ec) | outside: a file the player chose",
    "src/game/road/road.cpp | drop | write_file_atomic(path, \"x\") | below the root: to be anchored",
]


class CheckPathCalls(unittest.TestCase):
    def run_check(self, entries, source=SOURCE):
        with tempfile.TemporaryDirectory() as folder:
            tree = pathlib.Path(folder)
            (tree / "src/game/road").mkdir(parents=True)
            (tree / "src/appearance").mkdir(parents=True)
            (tree / "src/addon_archive").mkdir(parents=True)
            (tree / "src/game/road/road.cpp").write_text(source, encoding="utf-8")
            reviewed = tree / "reviewed.txt"
            reviewed.write_text("# reviewed\n[outside]\n" + "\n".join(entries) + "\n", encoding="utf-8")
            ended = subprocess.run([sys.executable, str(CHECKER), "--source", str(tree), "--list", str(reviewed)],
                                   capture_output=True, text=True)
            return ended.returncode, ended.stdout + ended.stderr

    def test_every_call_listed_passes(self):
        code, output = self.run_check(LISTED + ["src/game/road/road.cpp | drop | fs::remove(path, ec) | below"])
        self.assertEqual(code, 0, output)
        self.assertIn("3 calls by path", output)

    def test_an_unlisted_call_fails_with_its_file_and_line(self):
        code, output = self.run_check(LISTED)
        self.assertEqual(code, 1, output)
        self.assertIn("src/game/road/road.cpp:17: fs::remove(path, ec) (in drop)", output)
        self.assertEqual(output.count("(in "), 1, output)

    def test_an_entry_that_names_no_call_fails(self):
        moved = SOURCE.replace("fs::remove(path,\n               ec);\n", "")
        code, output = self.run_check(LISTED + ["src/game/road/road.cpp | drop | fs::remove(path, ec) | below"],
                                      source=moved)
        self.assertEqual(code, 1, output)
        self.assertIn("reviewed.txt:5: names no call: src/game/road/road.cpp | drop | fs::remove(path, ec)", output)

    def test_an_entry_holds_wherever_its_call_moves_in_the_function(self):
        moved = SOURCE.replace("    std::error_code ec;\n    fs::remove", "    std::error_code ec;\n\n\n    fs::remove")
        code, output = self.run_check(LISTED + ["src/game/road/road.cpp | drop | fs::remove(path, ec) | below"],
                                      source=moved)
        self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main()
