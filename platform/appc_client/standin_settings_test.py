"""A Windows program whose stand-in DLL has nodeappc.ini beside it finds the node there, and the
secret the node requires, with no environment; the environment wins over the file. The programs
run under wine, the node is the Linux one.

  standin_settings_test.py --node PATH --wine PATH --probeout EXE
"""

import glob
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "probes"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "appcnode"))
import harness  # noqa: E402
from access_test import SECRET, AccessCase, private_file  # noqa: E402


class StandinSettingsTest(AccessCase):

    def setUp(self):
        if not harness.on_wine():
            raise unittest.SkipTest("the settings file of the stand-in DLL (Windows)")
        super().setUp()
        self.folder = os.path.join(self.work.path, "gateway")
        os.mkdir(self.folder)
        programs = os.path.dirname(harness.OPTIONS.probeout)
        for path in glob.glob(os.path.join(programs, "*.dll")) + [harness.OPTIONS.probeout]:
            shutil.copy(path, self.folder)

    def probeout_alone(self, environment=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("APPCNODE_ENDPOINT", "APPCNODE_SECRET_FILE")}
        env.update(environment or {})
        done = subprocess.run([harness.OPTIONS.wine, os.path.join(self.folder, "probeout.exe"),
                               "./probeout.ini"], cwd=self.work.path, env=env,
                              capture_output=True, timeout=120)
        return (done.returncode,) + tuple(stream.decode("latin-1").replace("\r\n", "\n")
                                          for stream in (done.stdout, done.stderr))

    def test_the_settings_file_beside_the_dll(self):
        private_file(self.work, "node.secret", SECRET)
        node = self.start_node("0.0.0.0:@PORT@", ALLOW="127.0.0.0/8", SECRET_FILE="node.secret")
        with open(os.path.join(self.folder, "right.secret"), "w") as stream:
            stream.write(SECRET + "\r\n")
        with open(os.path.join(self.folder, "wrong.secret"), "w") as stream:
            stream.write("a secret of somebody else")
        elsewhere = "127.0.0.1:%d" % harness.refused_port()
        cases = [  # (nodeappc.ini's [NODE] keys, the environment, the line on standard error)
            (dict(ENDPOINT=node.endpoint, SECRET_FILE="right.secret"), {}, None),
            (dict(ENDPOINT=node.endpoint, SECRET_FILE="wrong.secret"), {},
             "APPC node at %s refused this program's secret: APPC verbs fail\n" % node.endpoint),
            (dict(ENDPOINT=node.endpoint), {},
             "APPC node at %s requires a shared secret, and this program has none" %
             node.endpoint),
            # The environment wins over the file.
            (dict(ENDPOINT=node.endpoint, SECRET_FILE="right.secret"),
             dict(APPCNODE_ENDPOINT=elsewhere),
             "APPC node at %s cannot be reached: APPC verbs fail until it answers\n" % elsewhere),
            (dict(ENDPOINT="nowhere"), {},
             "APPC node endpoint ENDPOINT=\"nowhere\" in Z:%s is not HOST:PORT with a port from "
             "1 to 65535: APPC verbs fail\n" % os.path.join(self.folder, "nodeappc.ini").replace(
                 "/", "\\")),
        ]
        for keys, environment, said in cases:
            with self.subTest(keys=keys, environment=environment):
                with open(os.path.join(self.folder, "nodeappc.ini"), "w", newline="\r\n") as ini:
                    ini.write(harness.ini("NODE", **keys))
                code, out, err = self.probeout_alone(environment)
                if said is None:
                    self.assert_served(code, out, err)
                else:
                    self.assert_refused(code, err, said)


if __name__ == "__main__":
    harness.main()
