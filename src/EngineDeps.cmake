# FTP saving goes through libcurl.
find_package(CURL REQUIRED)
target_link_libraries(qnfat_engine PUBLIC CURL::libcurl)

# Drive enumeration asks udev's database for serial numbers and models.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
target_link_libraries(qnfat_engine PUBLIC PkgConfig::UDEV)

# The Ziza Ruvize finds the end of gzip and Flash streams, and reads the parts
# list of Office files, with zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(qnfat_engine PUBLIC ZLIB::ZLIB)
