# FTP saving goes through libcurl.
find_package(CURL REQUIRED)
target_link_libraries(qnfat_engine PUBLIC CURL::libcurl)
