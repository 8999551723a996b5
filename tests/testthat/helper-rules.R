# The older flat form (rule = "exceedances", h = 5) says once per session
# how to write a rule now. Its own tests (test-rules.R, test-arguments.R)
# test that message; for the few others that write the flat form it is
# said already.
assign("said_flat", TRUE, envir = molvane:::the)
