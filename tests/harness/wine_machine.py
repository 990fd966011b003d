"""A Windows machine of a test's own under wine: a wine prefix copied from another (or booted
new), its wineserver kept up between commands, its services seen through sc query.

Nothing of the test's environment names the node to its programs (APPCNODE_* is left out):
they find it as an installation does, through the stand-in's nodeappc.ini."""

import os
import re
import shutil
import subprocess
import tempfile

from . import command_line

# Every wine command ends within this many seconds, or the test fails.
COMMAND_LIMIT = 120


class WineMachine:

    def __init__(self, path, source=None):
        """A machine in the folder path (replaced), a copy of the prefix source where there is
        one."""
        self.prefix = path
        shutil.rmtree(path, ignore_errors=True)
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith("APPCNODE_")}
        self.env.update(WINEPREFIX=path, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        if source is not None and os.path.isdir(os.path.join(source, "drive_c")):
            shutil.copytree(source, path, symlinks=True)
        else:
            self.quiet_host("wineboot", "-i")
        self.quiet_host("wineserver", "-p")
        # The prefix's own processes (the service manager among them) inherit the descriptors of
        # the program that starts them: one without output starts them, so that none holds the
        # output pipe of a later command open.
        self.quiet_host(command_line.OPTIONS.wine, "cmd", "/c", "exit")

    def quiet_host(self, *args):
        subprocess.run(list(args), env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=COMMAND_LIMIT, check=True)

    def run(self, *args, check=True, cwd=None):
        """Runs a Windows command; (exit code, its output and errors, LF line ends)."""
        with tempfile.TemporaryFile() as out:
            done = subprocess.run([command_line.OPTIONS.wine] + list(args), env=self.env,
                                  stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                  timeout=COMMAND_LIMIT, cwd=cwd)
            out.seek(0)
            output = out.read().decode("latin-1").replace("\r\n", "\n")
        if check and done.returncode != 0:
            raise AssertionError("%s: exit code %d\n%s" % (" ".join(args), done.returncode,
                                                           output))
        return done.returncode, output

    def service(self, name):
        """(state, Win32 exit code, service-specific exit code) from sc query, the state by
        its name ("RUNNING"), or None when the service does not exist."""
        code, output = self.run("sc", "query", name, check=False)
        state = re.search(r"STATE\s*:\s*\d+\s+(\w+)", output)
        if code != 0 or state is None:
            return None
        win32 = re.search(r"WIN32_EXIT_CODE\s*:\s*(\d+)", output)
        specific = re.search(r"SERVICE_EXIT_CODE\s*:\s*(\d+)", output)
        return state.group(1), int(win32.group(1)), int(specific.group(1))

    def shut_down(self):
        """Ends every process of the machine and removes it."""
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=COMMAND_LIMIT)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=COMMAND_LIMIT)
        shutil.rmtree(self.prefix, ignore_errors=True)
