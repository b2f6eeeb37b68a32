# The third-party notices the build puts beside the program and installs with it: the Debian
# copyright files of the packages whose code the program links or embeds, the licence of the
# pinned Lucide icons, then each common licence text those files refer to. Written at configure
# time from the machine's own package documentation, so the texts match the installed versions.
#
# zevadev_write_third_party_notices(<output file>)

# "<what the program uses>|<Debian package>", in the order the notices list them.
set(ZEVADEV_NOTICE_PACKAGES
    "Qt 6 Core, Gui, Widgets and D-Bus|libqt6core6"
    "Qt 6 Svg|libqt6svg6"
    "SQLite|libsqlite3-0"
    "OpenSSL|libssl3"
    "libcurl|libcurl4"
    "ICU|libicu72"
    "uchardet|libuchardet0"
    "RE2|libre2-9"
    "date and tz|libdate-tz3"
    "Zstandard|libzstd1"
    "libarchive|libarchive13"
    "libsecret|libsecret-1-0"
    "GLib and GIO|libglib2.0-0"
    "libpsl|libpsl5"
    "GNU C++ library|libstdc++6"
    "stb_image|libstb-dev"
    "Inter (font)|fonts-inter")

function(zevadev_write_third_party_notices out)
    set(rule "================================================================================")
    set(text "Third-party notices for Zevadev ${PROJECT_VERSION}\n\n")
    string(APPEND text "Zevadev uses the software below. Each part keeps its own copyright and ")
    string(APPEND text "licence, reproduced here as\nDebian ships them. Boost (Asio, Beast) is ")
    string(APPEND text "compiled in under the Boost Software License 1.0, which\nasks for no ")
    string(APPEND text "notice in machine-executable code.\n")
    set(common "")
    foreach(entry IN LISTS ZEVADEV_NOTICE_PACKAGES)
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 0 what)
        list(GET parts 1 package)
        set(file "/usr/share/doc/${package}/copyright")
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "${file} is missing: install ${package} (scripts/install-deps)")
        endif()
        file(READ "${file}" body)
        string(APPEND text "\n${rule}\n${what} (Debian package ${package})\n${rule}\n\n${body}")
        string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]+" refs "${body}")
        list(APPEND common ${refs})
    endforeach()
    set(lucide "${ZEVADEV_ICON_DIR}/../LICENSE")
    if(NOT EXISTS "${lucide}")
        message(FATAL_ERROR "${lucide} is missing: install the icons (scripts/install-deps)")
    endif()
    file(READ "${lucide}" body)
    string(APPEND text "\n${rule}\nLucide icons (npm package lucide-static)\n${rule}\n\n${body}")
    list(REMOVE_DUPLICATES common)
    list(SORT common)
    foreach(licence IN LISTS common)
        # A reference like "GPL-2+" names the file "GPL-2"; a trailing dot ends a sentence.
        string(REGEX REPLACE "[.+]+$" "" licence "${licence}")
        if(NOT EXISTS "${licence}")
            continue()
        endif()
        # "GPL" and "GPL-3" are one file under two names: it is written once.
        file(REAL_PATH "${licence}" real)
        if(NOT real IN_LIST written)
            list(APPEND written "${real}")
            file(READ "${licence}" body)
            string(APPEND text "\n${rule}\n${licence}\n${rule}\n\n${body}")
        endif()
    endforeach()
    file(WRITE "${out}.new" "${text}")
    # Rewritten only when it changed, so a configure run does not rebuild what depends on it.
    file(COPY_FILE "${out}.new" "${out}" ONLY_IF_DIFFERENT)
    file(REMOVE "${out}.new")
endfunction()
