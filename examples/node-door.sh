#!/bin/sh
# Several nodes, one configuration: the BBS runs `node-door.sh N` for a caller on node N, and
# the door reads that node's drop file, named as its second argument, in place of the one on
# line 4 of door.cfg. The nodes share the ad directory and its lock.
node="${1:?usage: node-door.sh NODE}"
cd /bbs/doors/barterama || exit 1
exec barterama door.cfg "/bbs/node$node/DOOR32.SYS"
