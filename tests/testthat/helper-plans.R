# The plans the parallel and fault tests run on: each a function that sets
# the plan (and any option it needs) for the calling test, until it ends.
# mirai's plans are there when future.mirai is installed (`make test-backends`
# runs these tests on the current future stack, which has it): mirai's
# daemons are run straight, whether a future.mirai plan or the caller
# started them, and through future when the option says so.
plan_table <- function() {
  plans <- list(
    `multisession, no-delay` = function() {
      # Without it the calling session's socket waits on TCP's delayed
      # acknowledgement, tens of ms a piece.
      options(socketOptions = "no-delay")
      future::plan(future::multisession, workers = 2)
    },
    multicore = if (future::supportsMulticore()) {
      function() future::plan(future::multicore, workers = 2)
    },
    mirai = if (requireNamespace("future.mirai", quietly = TRUE)) {
      function() future::plan(future.mirai::mirai_multisession, workers = 2)
    },
    `mirai daemons` = if (requireNamespace("mirai", quietly = TRUE)) {
      function() {
        future::plan(future::sequential)
        mirai::daemons(2)
      }
    },
    `mirai through future` = if (requireNamespace("future.mirai", quietly = TRUE)) {
      function() {
        options(molvane.direct_mirai = FALSE)
        future::plan(future.mirai::mirai_multisession, workers = 2)
      }
    }
  )
  Filter(Negate(is.null), plans)
}

# Sets a plan of the table for the calling frame: the plan and the options
# go back to what they were when it ends.
local_plan <- function(set, frame = parent.frame()) {
  old_options <- options(socketOptions = getOption("socketOptions"),
                         molvane.direct_mirai = getOption("molvane.direct_mirai"))
  old_plan <- future::plan()
  # Daemons a plan of the table started itself end last, after the plan.
  withr::defer(if (requireNamespace("mirai", quietly = TRUE) && mirai::daemons_set()) {
    mirai::daemons(0)
  }, envir = frame)
  withr::defer({
    future::plan(future::sequential)
    future::plan(old_plan)
    options(old_options)
  }, envir = frame)
  set()
}

# Whether a parallel run would be faster sequential is judged from measured
# times, so on a loaded machine any parallel test may hear it; its wording
# is tested on its own (test-parallel.R).
options(molvane.parallel_message = FALSE)

# parallelly checks the number of local workers against the cores it finds;
# reading /proc/self/status's CPU list, on a machine with Slurm's client, it
# asks `scontrol` to expand it, and what scontrol says without a cluster
# lands in the test output: the check leaves that reading out (the others
# find the same cores).
options(parallelly.maxWorkers.localhost.ignore = c("_R_CHECK_LIMIT_CORES_", "/proc/self/status"))
