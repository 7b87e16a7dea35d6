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
)
target_include_directories(parvelo_window PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# Qt's "signals"/"slots" keywords clash with GLib headers that libvips brings in.
target_compile_definitions(parvelo_window PUBLIC QT_NO_KEYWORDS)
target_link_libraries(parvelo_window PUBLIC
    Qt6::Widgets parvelo_workflows parvelo_oauth parvelo_mail)

# On Windows a GUI program, without a console window of its own.
add_executable(parvelo WIN32 main.cpp)
target_link_libraries(parvelo PRIVATE parvelo_window)
