#!/bin/sh
# The program busybox telnetd runs for each connection of the bench's Turns rows (inetd starts it
# as root): an interactive shell as the user nobody, with a fixed prompt and nothing from the
# environment, so that every client sees the same prompt and no profile changes it.
exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
  /usr/bin/env -i PATH=/usr/bin:/bin HOME=/ TERM=dumb LC_ALL=C 'PS1=bench$ ' /bin/sh -i
