# Writes the epoch scripts/source-date-epoch.sh gives to the file STAMP, and leaves the
# file untouched when it already holds it: what depends on it is built again only when
# the epoch changes.
execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/source-date-epoch.sh"
                OUTPUT_VARIABLE epoch COMMAND_ERROR_IS_FATAL ANY)
file(CONFIGURE OUTPUT "${STAMP}" CONTENT "${epoch}")
