# telva_library(NAME <target> [SOURCES ...] [LIBS ...])
# A library of one folder: every .cpp in the folder unless SOURCES names them.
function(telva_library)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT "SOURCES" IN_LIST ARGN)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  set(T_CPP ${T_SOURCES})
  list(FILTER T_CPP INCLUDE REGEX "\\.cpp$")
  if(T_CPP)
    add_library(${T_NAME} STATIC ${T_SOURCES})
    target_include_directories(${T_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src ${T_INCLUDES})
    target_link_libraries(${T_NAME} PUBLIC ${T_LIBS})
  else()
    # A folder without sources yet still offers its headers.
    add_library(${T_NAME} INTERFACE)
    target_include_directories(${T_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src ${T_INCLUDES})
    target_link_libraries(${T_NAME} INTERFACE ${T_LIBS})
  endif()
endfunction()

# telva_test(NAME <exe> SOURCES ... LIBS ... [GUI | GUI_APP])
# One GoogleTest executable; GUI tests get a QApplication main and the offscreen platform, GUI_APP
# tests (drawing without widgets) a QGuiApplication main.
# Every test runs with the build's test helper folder and the source folder known.
function(telva_test)
  cmake_parse_arguments(T "GUI;GUI_APP" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_GUI)
    target_link_libraries(${T_NAME} PRIVATE telva_test_gui_main)
  elseif(T_GUI_APP)
    target_link_libraries(${T_NAME} PRIVATE telva_test_gui_app_main)
  else()
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE telva_test_support GTest::gtest GTest::gmock ${T_LIBS})
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8"
               TIMEOUT 300
               # GTEST_SKIP shows as skipped, not as passed.
               SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
