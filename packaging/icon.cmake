# SPDX-License-Identifier: MIT
# The program's icon: drawn by hand as SVG, its PNG sizes rendered from it at build time into
# PARVELO_ICON_DIR/<n>x<n>/. The window builds them in; the install puts them into hicolor.
set(PARVELO_APP_ID org.parvelo.Parvelo)
set(PARVELO_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/${PARVELO_APP_ID}.svg)
set(PARVELO_ICON_SIZES 16 24 32 48 64 128 256 512)
set(PARVELO_ICON_DIR ${PROJECT_BINARY_DIR}/icons)

# Sets `out` to the rendered PNGs and adds the commands that make them (call it once, in the
# folder of the target that uses them). On Windows rsvg-convert is optional: the program is then
# built without its icon.
function(parvelo_render_icon_pngs out)
    find_program(PARVELO_RSVG_CONVERT rsvg-convert)
    if(NOT PARVELO_RSVG_CONVERT)
        if(WIN32)
            message(WARNING "rsvg-convert not found: parvelo is built without its icon")
            set(${out} "" PARENT_SCOPE)
            return()
        endif()
        message(FATAL_ERROR "rsvg-convert not found (Debian package librsvg2-bin)")
    endif()
    set(pngs)
    foreach(size IN LISTS PARVELO_ICON_SIZES)
        set(png ${PARVELO_ICON_DIR}/${size}x${size}/${PARVELO_APP_ID}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PARVELO_ICON_DIR}/${size}x${size}
            COMMAND ${PARVELO_RSVG_CONVERT} --width ${size} --height ${size}
                --output ${png} ${PARVELO_ICON_SVG}
            DEPENDS ${PARVELO_ICON_SVG}
            COMMENT "Rendering the ${size} px icon")
        list(APPEND pngs ${png})
    endforeach()
    set(${out} ${pngs} PARENT_SCOPE)
endfunction()
