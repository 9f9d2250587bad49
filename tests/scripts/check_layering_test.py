#!/usr/bin/python3
"""The layering check over small trees: each case writes a few sources and expects the exact fault lines.
  check_layering_test.py <check_layering>"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../scripts/check_layering")

# Every edge the orders allow: below, beside one way, the tree's top over everything, state over the kit.
CLEAN = {
    "core/alpha/a.h": ["core/beta/b.h"],
    "core/beta/b.h": [],
    "cli/app/io.h": [],
    "cli/args/arg_parser.h": [],
    "cli/console/console_events.h": ["cli/app/io.h", "core/alpha/a.h"],
    "cli/summary/print_summary.cpp": ["cli/console/console_events.h"],
    "cli/commands/commands.h": ["cli/app/io.h", "cli/args/arg_parser.h", "cli/summary/print_summary.h"],
    "cli/run_cli.cpp": ["cli/commands/commands.h", "cli/app/io.h"],
    "app/ui/tokens.h": ["ui/geometry.h"],
    "app/ui/app_window.h": ["app/ui/tokens.h"],
    "app/state/state_colors.h": ["app/ui/tokens.h", "ui/providers.h", "report/page.h", "engine/run/r.h"],
    "app/home/home_screen.h": ["app/state/state_colors.h", "app/ui/app_window.h"],
    "app/shell/app_shell.h": ["app/home/home_screen.h", "app/state/state_colors.h"],
    "app/app_main.cpp": ["app/shell/app_shell.h", "app/ui/app_window.h"],
    "ui/geometry.h": ["ui/node.h"],
    "report/page.h": ["report/html_parts.h", "core/alpha/a.h"],
}

# (what it shows, files added to the clean tree, the fault lines expected)
CASES = [
    ("core includes a folder above it", {"core/beta/c.h": ["app/ui/tokens.h"]},
     ["core/beta/c.h: core includes app/ui/tokens.h"]),
    ("cli: a lower rung includes a higher one", {"cli/console/status_line.h": ["cli/commands/commands.h"]},
     ["cli/console/status_line.h: includes cli/commands/commands.h (cli/commands/ is above cli/console/)"]),
    ("cli: a folder includes the top", {"cli/app/consent.cpp": ["cli/run_cli.h"]},
     ["cli/app/consent.cpp: includes cli/run_cli.h (cli/ is above cli/app/)"]),
    ("cli: folders on one rung include each other",
     {"cli/app/startup.h": ["cli/args/arg_parser.h"], "cli/args/cli_parser.h": ["cli/app/startup.h"]},
     ["cli folders include each other: app -> args (cli/app/startup.h); args -> app (cli/args/cli_parser.h)"]),
    ("cli: a folder the order does not place",
     {"cli/extra/a.h": ["cli/app/io.h"], "cli/extra/b.h": []},
     ["cli/extra/a.h: cli/extra/ is a folder the layer order of cli/ does not place"]),
    ("app: the kit includes the state", {"app/ui/motion.h": ["app/state/state_colors.h"]},
     ["app/ui/motion.h: includes app/state/state_colors.h (app/state/ is above app/ui/)"]),
    ("app: the kit includes the shell", {"app/ui/panels.cpp": ["app/shell/app_shell.h"]},
     ["app/ui/panels.cpp: includes app/shell/app_shell.h (app/shell/ is above app/ui/)"]),
    ("app: the home screen includes the shell", {"app/home/live_chart.h": ["app/shell/app_shell.h"]},
     ["app/home/live_chart.h: includes app/shell/app_shell.h (app/shell/ is above app/home/)"]),
    ("app: the shell includes the top", {"app/shell/consent.cpp": ["app/app_main.h"]},
     ["app/shell/consent.cpp: includes app/app_main.h (app/ is above app/shell/)"]),
    ("app/state includes a screen",
     {"app/state/home_model.cpp": ["app/home/home_screen.h", "app/shell/consent.h", "app/ui/tokens.h"]},
     ["app/state/home_model.cpp: includes app/home/home_screen.h (app/state includes no screen)",
      "app/state/home_model.cpp: includes app/shell/consent.h (app/state includes no screen)"]),
    ("ui/ includes outside ui/", {"ui/widgets.h": ["ui/node.h", "core/json/json.h", "app/ui/tokens.h"]},
     ["ui/widgets.h: includes core/json/json.h (ui/ includes only ui/)",
      "ui/widgets.h: includes app/ui/tokens.h (ui/ includes only ui/)"]),
    ("report/ includes outside core/", {"report/cards.cpp": ["core/alpha/a.h", "engine/run/r.h", "ui/node.h"]},
     ["report/cards.cpp: includes engine/run/r.h (report/ includes only report/ and core/)",
      "report/cards.cpp: includes ui/node.h (report/ includes only report/ and core/)"]),
]


def write(root, files):
    for rel, includes in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write("#pragma once\n#include <string>\n" + "".join(f'#include "{i}"\n' for i in includes))


def check(files):
    with tempfile.TemporaryDirectory() as root:
        write(root, files)
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return run.returncode, run.stdout.splitlines()


class CheckLayering(unittest.TestCase):
    def test_a_tree_of_allowed_edges_is_clean(self):
        self.assertEqual(check(CLEAN), (0, []))

    def test_each_bad_include_is_one_line(self):
        for name, added, expected in CASES:
            with self.subTest(name):
                self.assertEqual(check({**CLEAN, **added}), (1, expected))


if __name__ == "__main__":
    unittest.main()
