# A child R session with the package loaded, for the tests that interrupt a
# run: an interrupt sent to this process would end the test run itself. The
# caller closes it.
child_session <- function() {
  session <- callr::r_session$new(callr::r_session_options(
    libpath = .libPaths()))
  session$run(function() library(molvane))
  session
}

# Interrupts the session's call `after` seconds after the run has begun (its
# statistic creates the file `started` on its first call) and returns what
# the call gave back.
interrupt_once_started <- function(session, started, after) {
  deadline <- Sys.time() + 30
  while (!file.exists(started) && Sys.time() < deadline) Sys.sleep(0.02)
  testthat::expect_true(file.exists(started))
  Sys.sleep(after)
  session$interrupt()
  testthat::expect_identical(session$poll_process(10000), "ready")
  session$read()
}
