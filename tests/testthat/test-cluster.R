# A real scheduler: a single-node Slurm cluster on localhost, started by
# `make test-cluster` (tools/cluster-tests.sh), which sets MOLVANE_SLURM to
# its folder and the client's variables. Each piece of a run is a Slurm job
# through future.batchtools, or the pieces go to mirai daemons that are
# themselves Slurm jobs, connected over TLS.

skip_unless_slurm <- function() {
  skip_if(!nzchar(Sys.getenv("MOLVANE_SLURM")),
          "needs the Slurm cluster of make test-cluster")
}

# The jobs run Rscript on this machine: they find the packages through
# R_LIBS, which sbatch passes on.
local_job_libraries <- function(frame = parent.frame()) {
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = ":"), .local_envir = frame)
  withr::local_options(future.cache.path = file.path(Sys.getenv("MOLVANE_SLURM"), "registries"),
                       .local_envir = frame)
}

test_that("a run of Slurm jobs gives the sequential plan's result, and a cancelled job keeps the run so far", {
  skip_unless_slurm()
  skip_if_not_installed("future.batchtools")
  local_job_libraries()
  case <- sleep_case()
  run <- function() {
    set.seed(8)
    seq_pvalue(case$gen, case$stat, case$observed, tol = 1e-3, parallel = TRUE)
  }
  local_plan(function() future::plan(future::sequential))
  ref <- run()
  template <- system.file("templates", "slurm.tmpl", package = "molvane")
  future::plan(future.batchtools::batchtools_slurm, template = template)
  got <- run()
  expect_identical(fields_of(got, run_fields), fields_of(ref, run_fields))
  # The first job goes out alone and the rest are sized from its cost: a
  # handful of jobs, not one a set.
  expect_lte(got$chunks, 5L)

  # The job that reaches set 2500 is cancelled by the scheduler (it asks
  # for it itself) while the run waits on it; out of a job the statistic
  # is plain.
  cancelled <- function(v) {
    if (v == 2500 && nzchar(Sys.getenv("SLURM_JOB_ID"))) {
      system2("scancel", Sys.getenv("SLURM_JOB_ID"))
      Sys.sleep(60)
    }
    v %% 7
  }
  sets <- as.list(as.double(seq_len(3000)))
  err <- tryCatch(seq_pvalue(sets, cancelled, 5.5, tol = 0, parallel = TRUE),
                  error = identity)
  expect_s3_class(err, "molvane_worker_error")
  expect_s3_class(err$parent, "FutureError")
  expect_match(conditionMessage(err),
               "future::plan(future.batchtools::batchtools_slurm, template = ", fixed = TRUE)
  kept <- last_run()
  expect_true(kept$partial)
  expect_gt(kept$evaluations, 0L)
  expect_lt(kept$evaluations, 2500L)
  expect_identical(kept$null_distribution, as.double(seq_len(kept$evaluations) %% 7))
  future::plan(future::sequential)
  expect_identical(fields_of(update(kept), run_fields),
                   fields_of(seq_pvalue(sets, function(v) v %% 7, 5.5, tol = 0), run_fields))
})

test_that("mirai daemons started as Slurm jobs, over TLS, give the sequential plan's result", {
  skip_unless_slurm()
  skip_if_not_installed("future.mirai")
  local_job_libraries()
  # An address of port 0 takes a free port; "tls+tcp" has mirai make a
  # certificate for the session and hand it to the daemons it launches,
  # so only they can join.
  mirai::daemons(
    n = 2, url = "tls+tcp://127.0.0.1:0",
    remote = mirai::cluster_config(
      command = "sbatch",
      options = paste0("#SBATCH --job-name=molvane-mirai\n#SBATCH --output=",
                       file.path(Sys.getenv("MOLVANE_SLURM"), "log", "mirai-%j.log")),
      rscript = file.path(R.home("bin"), "Rscript")
    )
  )
  withr::defer(mirai::daemons(0))
  deadline <- Sys.time() + 60
  while (mirai::status()$connections < 2 && Sys.time() < deadline) Sys.sleep(0.2)
  expect_identical(as.integer(mirai::status()$connections), 2L)
  expect_match(mirai::status()$daemons, "^tls\\+tcp://")

  case <- sleep_case()
  set.seed(8)
  perms <- replicate(3000, case$gen(), simplify = FALSE)
  run <- function() {
    set.seed(9)
    list(on_list = fields_of(seq_pvalue(perms, case$stat, case$observed, tol = 1e-4,
                                        parallel = TRUE), run_fields),
         on_generator = fields_of(seq_pvalue(case$gen, case$stat, case$observed,
                                             tol = 1e-3, parallel = TRUE), run_fields))
  }
  local_plan(function() future::plan(future::sequential))
  ref <- run()
  future::plan(future.mirai::mirai_cluster)
  expect_identical(run(), ref)
})
