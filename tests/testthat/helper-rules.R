# Most tests write a rule in the older flat form (rule = "exceedances",
# h = 5), which says once per session how to write it now. That message has
# a test of its own (test-rules.R); the others would let it through once.
assign("said_flat", TRUE, envir = molvane:::the)
