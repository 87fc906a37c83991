#!/usr/bin/python3
"""One test call to The Barterama Door over telnet.

Waits on 127.0.0.1 for one connection, then starts the door in the current directory with
the connected socket as its descriptor 3 and BRTR_COM1=telnet:3, as a BBS hands a door its
caller. The door itself does the telnet negotiation (character mode, its own echo, 8-bit
data); this script only accepts the call. The sysop's screen of the door is this terminal.

    cp -r /usr/share/doc/barterama/examples ~/door-test && cd ~/door-test
    ./telnet-call.py                 # door.cfg on port 2323
    telnet localhost 2323            # from another terminal: the caller

Options: -p PORT (0 lets the system choose one; the port taken is printed), -n N for a drop
file that names COMn, and the configuration file as the argument. BARTERAMA names the door's
program when it is not `barterama` on the PATH.
"""

import argparse
import os
import socket
import sys


def main():
    parser = argparse.ArgumentParser(description="One telnet test call to The Barterama Door.")
    parser.add_argument("config", nargs="?", default="door.cfg",
                        help="the door's configuration file (default: door.cfg)")
    parser.add_argument("-p", "--port", type=int, default=2323,
                        help="TCP port on 127.0.0.1 (default: 2323; 0: any free port)")
    parser.add_argument("-n", "--com", type=int, default=1,
                        help="the COM port number the drop file names (default: 1)")
    args = parser.parse_args()
    if not 0 <= args.port <= 65535:
        parser.error("the port must be 0 to 65535")
    if not 1 <= args.com <= 99:
        parser.error("the COM port number must be 1 to 99")
    door = os.environ.get("BARTERAMA", "barterama")

    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # Only this machine may call: a test call is no open door to the network.
        listener.bind(("127.0.0.1", args.port))
        listener.listen(1)
        port = listener.getsockname()[1]
        print(f"Waiting for one call: telnet localhost {port}", flush=True)
        call, peer = listener.accept()

    # The call becomes descriptor 3 of the door; no other descriptor of this script goes along.
    os.dup2(call.fileno(), 3, inheritable=True)
    call.close()
    env = dict(os.environ)
    env[f"BRTR_COM{args.com}"] = "telnet:3"
    print(f"Call from {peer[0]}:{peer[1]}; starting {door} {args.config}", flush=True)
    try:
        os.execvpe(door, [door, args.config], env)
    except OSError as error:
        print(f"telnet-call.py: cannot start {door}: {error.strerror}", file=sys.stderr)
        return 127


if __name__ == "__main__":
    sys.exit(main())
