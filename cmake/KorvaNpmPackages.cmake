# The packages of a front end's lockfile, installed with `npm ci` into its
# node_modules, which every build folder of the clone shares.
#
# Each build folder has its own stamp, which holds the hash of package.json and
# package-lock.json its pages were built against, and which changes only when
# that hash does; the installation carries the hash it was made from. So a
# build runs `npm ci` only when the installation is missing or was made from
# other files, and a build folder's pages are rebuilt only when the packages
# changed, whichever build folder installed them: building one preset never
# makes another install again or rebuild its pages.
#
# korva_npm_packages(<web folder> <npm> <stamp> [ENV <VAR=value>...]): the
# build step; a step that uses the packages depends on <stamp>.
# This file is also the step itself (cmake -P, with WEB_DIR, NPM, STAMP and
# NPM_ENV, a list of VAR=value).
if(NOT CMAKE_SCRIPT_MODE_FILE)
  function(korva_npm_packages web_dir npm stamp)
    cmake_parse_arguments(ARG "" "" "ENV" ${ARGN})
    # An output of this step as well, so that a deleted installation is
    # installed again.
    set(marker ${web_dir}/node_modules/.korva-packages.sha256)
    string(REPLACE ";" "|" npm_env "${ARG_ENV}")
    add_custom_command(
      OUTPUT ${stamp} ${marker}
      COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${web_dir} -DNPM=${npm} -DSTAMP=${stamp} "-DNPM_ENV=${npm_env}"
              -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      DEPENDS ${web_dir}/package-lock.json ${web_dir}/package.json ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMENT "Checking the front end's packages"
      VERBATIM)
  endfunction()
  return()
endif()

file(SHA256 ${WEB_DIR}/package.json manifest_hash)
file(SHA256 ${WEB_DIR}/package-lock.json lock_hash)
set(hash "${manifest_hash} ${lock_hash}")
set(marker ${WEB_DIR}/node_modules/.korva-packages.sha256)

set(installed "")
if(EXISTS ${marker})
  file(READ ${marker} installed)
endif()
if(installed STREQUAL hash)
  # Newer than the files it was made from, so that the step is not run again
  # after they were only touched.
  file(TOUCH_NOCREATE ${marker})
else()
  message(STATUS "Installing the front end's packages (npm ci)")
  string(REPLACE "|" ";" npm_env "${NPM_ENV}")
  # npm ci takes the lockfile's exact packages from npm's own cache (the
  # user's ~/.npm unless npm is told otherwise), which outlives every clone
  # and build folder; --prefer-offline uses what is there without asking the
  # registry again, so a fresh clone on a machine that installed them before
  # downloads nothing. A package the cache lacks is still fetched.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${npm_env} ${NPM} ci --prefer-offline --loglevel=error
                  WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci in ${WEB_DIR} failed: ${status}")
  endif()
  file(WRITE ${marker} "${hash}")
endif()

set(built "")
if(EXISTS ${STAMP})
  file(READ ${STAMP} built)
endif()
if(NOT built STREQUAL hash)
  file(WRITE ${STAMP} "${hash}")
endif()
