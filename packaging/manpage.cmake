# SPDX-License-Identifier: MIT
# cmake -DPARVELO=<program> -DHELP2MAN=<help2man> -DOUT=<parvelo.1.gz> -P manpage.cmake
# The manual page is the program's own German --help in man's form. It is made without a shell,
# with HOME standing for itself, so that the page shows ~/.config/parvelo and not the home of
# whoever built it.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_CONFIG_HOME HOME=~
        ${HELP2MAN} --locale=C.UTF-8 --no-info --section=1
        "--name=Fotos aus dem OneDrive-Ordner per Link teilen" --output=${OUT}.tmp ${PARVELO}
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -9 -n -c ${OUT}.tmp OUTPUT_FILE ${OUT} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${OUT}.tmp)
