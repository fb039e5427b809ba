# Writes the environment's SOURCE_DATE_EPOCH (or nothing, when unset) to the file STAMP,
# and leaves the file untouched when it already says so: what depends on it is built
# again only when the epoch changes.
file(CONFIGURE OUTPUT "${STAMP}" CONTENT "$ENV{SOURCE_DATE_EPOCH}\n")
