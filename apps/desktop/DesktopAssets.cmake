# The built front end: "npm run build" in ui/ writes its files into this build tree, and the
# generator compiles them into the program. Without front-end sources a dist/ built elsewhere
# (apps/desktop/dist) is used; with neither, a one-line placeholder page keeps the program
# buildable.
set(DESKTOP_UI_DIR "${CMAKE_CURRENT_SOURCE_DIR}/ui")
set(DESKTOP_DIST_DIR "${CMAKE_CURRENT_SOURCE_DIR}/dist")
set(DESKTOP_HOST_SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/src/platform/host_script.js")

add_executable(desktop_asset_gen "${CMAKE_CURRENT_SOURCE_DIR}/tools/asset_gen.cpp")
target_include_directories(desktop_asset_gen PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_link_libraries(desktop_asset_gen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

set(asset_inputs "")
if(EXISTS "${DESKTOP_UI_DIR}/package.json")
  find_program(NPM_PROGRAM npm)
  if(NOT NPM_PROGRAM)
    message(FATAL_ERROR "The front end needs Node.js and npm: run \"bash scripts/install-deps.sh\", "
                        "or configure the \"libs\" preset for the libraries alone.")
  endif()
  # A fresh clone has no node_modules: install them from the lock file once, here, rather
  # than failing a hundred build steps later.
  if(NOT EXISTS "${DESKTOP_UI_DIR}/node_modules/.package-lock.json")
    message(STATUS "Installing the front end's packages (npm ci in ${DESKTOP_UI_DIR})")
    execute_process(
      COMMAND "${NPM_PROGRAM}" ci --no-audit --no-fund --loglevel=error
      WORKING_DIRECTORY "${DESKTOP_UI_DIR}"
      RESULT_VARIABLE npm_ci_result)
    if(NOT npm_ci_result EQUAL 0)
      message(FATAL_ERROR "npm ci failed in ${DESKTOP_UI_DIR}; run \"cd apps/desktop/ui && npm ci\" and "
                          "configure again.")
    endif()
  endif()
  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS
       "${DESKTOP_UI_DIR}/src/*" "${DESKTOP_UI_DIR}/public/*" "${DESKTOP_UI_DIR}/index.html"
       "${DESKTOP_UI_DIR}/package.json" "${DESKTOP_UI_DIR}/package-lock.json" "${DESKTOP_UI_DIR}/*.config.*"
       "${DESKTOP_UI_DIR}/tsconfig*.json" "${DESKTOP_UI_DIR}/scripts/display-images.mjs")
  set(asset_dir "${CMAKE_CURRENT_BINARY_DIR}/dist")
  set(ui_stamp "${CMAKE_CURRENT_BINARY_DIR}/ui-build.stamp")
  add_custom_command(
    OUTPUT "${ui_stamp}"
    COMMAND "${NPM_PROGRAM}" run build -- --outDir "${asset_dir}" --emptyOutDir
    COMMAND "${CMAKE_COMMAND}" -E touch "${ui_stamp}"
    WORKING_DIRECTORY "${DESKTOP_UI_DIR}"
    DEPENDS ${ui_sources}
    COMMENT "Building the front end into ${asset_dir}"
    VERBATIM)
  list(APPEND asset_inputs "${ui_stamp}")
elseif(EXISTS "${DESKTOP_DIST_DIR}/index.html")
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS "${DESKTOP_DIST_DIR}/*")
  set(asset_dir "${DESKTOP_DIST_DIR}")
  list(APPEND asset_inputs ${dist_files})
else()
  message(WARNING "No front end in ${DESKTOP_UI_DIR}: the window shows a placeholder page")
  set(asset_dir "${CMAKE_CURRENT_BINARY_DIR}/placeholder-dist")
  file(WRITE "${asset_dir}/index.html"
       "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Tolv Ubo QX Halvedorn</title></head>"
       "<body><div id=\"root\">The front end has not been built.</div></body></html>\n")
  list(APPEND asset_inputs "${asset_dir}/index.html")
endif()

set(DESKTOP_ASSETS_CPP "${CMAKE_CURRENT_BINARY_DIR}/embedded_assets_data.cpp")
add_custom_command(
  OUTPUT "${DESKTOP_ASSETS_CPP}"
  COMMAND desktop_asset_gen "${asset_dir}" "${DESKTOP_HOST_SCRIPT}" "${DESKTOP_ASSETS_CPP}"
  DEPENDS desktop_asset_gen "${DESKTOP_HOST_SCRIPT}" ${asset_inputs}
  COMMENT "Embedding the front end"
  VERBATIM)
