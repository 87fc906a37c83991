#!/bin/sh
# A modem's call answered by mgetty or agetty: the door takes the caller on the modem's port
# (this script's standard input), watching its DCD line, as the user bbs, who opens the port
# as a member of the group dialout.
#   mgetty, in /etc/mgetty/login.config:   * bbs - /bbs/doors/barterama/modem-door.sh
#   agetty:  agetty -n -l /bbs/doors/barterama/modem-door.sh 38400 ttyS0 vt100
# agetty runs its program as root and leaves the port root's: give it to dialout, then run
# the door as bbs.
port="$(tty)" || { echo "modem-door.sh: standard input is no terminal" >&2; exit 1; }
if [ "$(id -u)" -eq 0 ]; then
  chgrp dialout "$port" && chmod 0660 "$port" || exit 1
  exec runuser -u bbs -- "$0" "$@"
fi
cd /bbs/doors/barterama || exit 1
BRTR_COM1="$port" exec barterama door.cfg
