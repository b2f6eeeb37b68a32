# zevadev_add_library(<folder> [DEPENDS <targets>...] [PRIVATE_DEPENDS <targets>...]
#                     [TEST_DEPENDS <targets>...])
#
# Builds <folder>/src/**.cpp into a static library named after the folder (alias
# zevadev::<short name>), exports <folder>/include, and builds <folder>/tests/**.cpp into one
# GoogleTest binary <folder>-tests whose tests carry the folder name as their CTest label.
# DEPENDS must name only libraries declared earlier; an unknown zevadev target is an error so
# that dependencies always point down the levels of the top CMakeLists.
function(zevadev_add_library folder)
    cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS;TEST_DEPENDS" ${ARGN})
    foreach(dep IN LISTS ARG_DEPENDS ARG_PRIVATE_DEPENDS)
        if(dep MATCHES "^zevadev-" AND NOT TARGET ${dep})
            message(FATAL_ERROR "${folder} depends on ${dep}, which is not declared below it")
        endif()
    endforeach()

    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    file(GLOB_RECURSE c_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
    add_library(${folder} STATIC ${sources} ${c_sources})
    string(REGEX REPLACE "^zevadev-" "" short ${folder})
    add_library(zevadev::${short} ALIAS ${folder})
    target_include_directories(${folder}
        PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${folder} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})

    if(ZEVADEV_BUILD_TESTS)
        file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
        if(test_sources)
            add_executable(${folder}-tests ${test_sources})
            target_include_directories(${folder}-tests PRIVATE
                ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
            target_link_libraries(${folder}-tests PRIVATE ${folder} ${ARG_PRIVATE_DEPENDS}
                ${ARG_TEST_DEPENDS} zevadev-testing GTest::gmock GTest::gtest_main)
            target_compile_definitions(${folder}-tests PRIVATE
                ZEVADEV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                ZEVADEV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
            gtest_discover_tests(${folder}-tests
                DISCOVERY_MODE PRE_TEST
                PROPERTIES LABELS ${folder})
        endif()
    endif()
endfunction()
