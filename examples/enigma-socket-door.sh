#!/bin/sh
# ENiGMA½'s `io: socket`: the board listens on 127.0.0.1 for the door's connection and names
# its port as {srvPort}. This connects to it and runs the door with the connection as its
# descriptor 3. The board has already decoded telnet there, so the line is `fd:3`, set for the
# node its DOOR32.SYS names (which always says comm type 2 with handle -1). The menu's `env`
# replaces the whole environment, so PATH is set here.
# Menu entry: cmd: /bbs/doors/barterama/enigma-socket-door.sh
#             args: [ "{srvPort}", "{node}", "{dropFilePath}" ]
PATH=/usr/local/bin:/usr/bin:/bin
usage="usage: enigma-socket-door.sh PORT NODE DROPFILE"
port="${1:?$usage}"
node="${2:?$usage}"
drop="${3:?$usage}"
cd /bbs/doors/barterama || exit 1
export "BRTR_COM$node=fd:3"
exec socat "TCP:127.0.0.1:$port" "EXEC:barterama door.cfg $drop,nofork,fdin=3,fdout=3"
