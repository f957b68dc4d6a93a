target_sources(qxhost PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/loader.cpp)
