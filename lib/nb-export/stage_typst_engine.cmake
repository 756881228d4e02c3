# Installs the typesetting helper's packages afresh from its lock file, for
# `cmake --install` and the package: `npm ci` without development packages and
# without package scripts into the staging folder STAGE, from npm's cache when
# it holds them (the build's own `npm ci` fills it). SOURCE is the helper's
# folder in the source tree; its node_modules is never used.
#   cmake -DSOURCE=<folder> -DSTAGE=<folder> -P stage_typst_engine.cmake
foreach(var SOURCE STAGE)
  if(NOT ${var})
    message(FATAL_ERROR "stage_typst_engine: ${var} is not set")
  endif()
endforeach()
find_program(NPM npm)
if(NOT NPM)
  message(FATAL_ERROR "stage_typst_engine: npm is missing (scripts/install-deps.sh)")
endif()
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${STAGE})
execute_process(
  COMMAND ${NPM} ci --omit=dev --ignore-scripts --prefer-offline --no-audit --no-fund
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "stage_typst_engine: npm ci in ${STAGE} failed (${status}):\n${output}")
endif()
