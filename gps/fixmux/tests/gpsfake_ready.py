# Runs gpsfake (its arguments as given) with its client waiting for gpsd's port, under the
# python3 that gpsfake itself names (/usr/bin/python3). gpsfake starts its client as soon as
# gpsd's control socket exists, which on a busy machine can come before gpsd listens on its TCP
# port; the connection is then refused and gpsfake gives up. Here the client's connection is
# tried again until the port answers, for at most 10 seconds.
import runpy
import shutil
import sys
import time

import gps.fake

connect = gps.fake.TestSession.client_add


def client_add(self, commands):
    deadline = time.monotonic() + 10
    while True:
        try:
            return connect(self, commands)
        except ConnectionRefusedError:
            if time.monotonic() > deadline or not self.daemon.is_alive():
                raise
            time.sleep(0.05)


gps.fake.TestSession.client_add = client_add
sys.argv = ["gpsfake"] + sys.argv[1:]
runpy.run_path(shutil.which("gpsfake"), run_name="__main__")
