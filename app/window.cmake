# The window: the only Qt code of the program.
add_subdirectory(workflows)

find_package(Qt6 6.2 REQUIRED COMPONENTS Widgets)
set(CMAKE_AUTOMOC ON)

add_library(parvelo_window STATIC
    main_window.cpp
    main_window.h
    services.cpp
    create_share.cpp
    share_list.cpp
    share_deletion.cpp
    export_actions.cpp
    onedrive_setup.cpp
    setup_dialog.cpp
    setup_dialog.h
    command_line.cpp
    command_line.h
    user_folder.cpp
    user_folder.h
)
target_include_directories(parvelo_window PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# Qt's "signals"/"slots" keywords clash with GLib headers that libvips brings in.
target_compile_definitions(parvelo_window PUBLIC QT_NO_KEYWORDS)
target_link_libraries(parvelo_window PUBLIC
    Qt6::Widgets parvelo_workflows parvelo_oauth parvelo_mail)
set_property(SOURCE command_line.cpp main.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS PARVELO_VERSION="${PROJECT_VERSION}")

# On Windows a GUI program, without a console window of its own.
add_executable(parvelo WIN32 main.cpp)
target_link_libraries(parvelo PRIVATE parvelo_window)

# The icon's PNG sizes, built into the program for its windows.
include(${PROJECT_SOURCE_DIR}/packaging/icon.cmake)
parvelo_render_icon_pngs(icon_pngs)
if(icon_pngs)
    qt_add_resources(parvelo parvelo_icon PREFIX /icons BASE ${PARVELO_ICON_DIR}
        FILES ${icon_pngs})
endif()
