"""scripts/fuzz.sh run alone in a tree that has never been built (no build/ directory): it
configures the fuzz project and goes on to the build, here of a target that does not exist, so
that the test stays short and ends at the build step.

Usage: fuzz_test.py [unittest arguments]"""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class FreshTreeTest(unittest.TestCase):

    def test_runs_without_a_build_directory(self):
        if shutil.which("clang++") is None:
            self.skipTest("no clang++")
        fresh = tempfile.mkdtemp(prefix="fuzz-fresh-")
        self.addCleanup(shutil.rmtree, fresh)
        # The tree as a fresh clone has it: its folders, without build/.
        for name in os.listdir(ROOT):
            if name != "build" and not name.startswith(".") and name != "scripts":
                os.symlink(os.path.join(ROOT, name), os.path.join(fresh, name))
        os.mkdir(os.path.join(fresh, "scripts"))
        shutil.copy(os.path.join(ROOT, "scripts", "fuzz.sh"), os.path.join(fresh, "scripts"))
        done = subprocess.run([os.path.join(fresh, "scripts", "fuzz.sh"), "no_such_fuzz"],
                              capture_output=True, text=True, timeout=600)
        self.assertNotIn("No such file or directory", done.stderr)
        self.assertNotIn("configure failed", done.stderr)
        self.assertTrue(os.path.exists(os.path.join(fresh, "build", "fuzz", "build.ninja")))
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("fuzz: build failed", done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
