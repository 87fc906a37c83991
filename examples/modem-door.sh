#!/bin/sh
# A modem's call answered by mgetty (or agetty): the door takes the caller on the modem's port,
# watching its DCD line, as the user this script runs as, who must be in the group dialout to
# open the port. In /etc/mgetty/login.config:
#   * bbs - /bbs/doors/barterama/modem-door.sh
# BRTR_PORT names the modem's device when it is not /dev/ttyS0.
cd /bbs/doors/barterama || exit 1
BRTR_COM1="${BRTR_PORT:-/dev/ttyS0}" exec barterama door.cfg
