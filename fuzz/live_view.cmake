# The live view's HTTP requests and form fields, as any local client may send them.
qx_fuzz_target(http_request SANITIZED SOURCES http_request_fuzz.cpp LIBS qxview)
