# Who can join a run. A stranger here is another local user (the tests run
# as root, so they can start one), running a hostile daemon: it dials
# without checking the host's certificate and forges every piece's
# statistics. `make test-daemons` runs this file on the current future
# stack, with an SSH server on localhost (MOLVANE_SSH names its client
# configuration) standing in for a remote host.

skip_if_not_installed("future.mirai")

stranger_user <- function() {
  skip_if(Sys.info()[["effective_user"]] != "root",
          "needs root, to run a daemon as another local user")
  skip_if(!nzchar(Sys.which("runuser")), "needs runuser")
  "nobody"
}

# The stranger's daemon: stock mirai, with the changes an attacker needs
# (its answers forged whether the run goes through future or straight to
# mirai). It tells whether it could join, and leaves when idle. A naive
# forger makes up its answers; one that keeps the secret runs the run's
# own code and changes the values it made, keeping everything else.
hostile_daemon <- c(
  "url <- commandArgs(TRUE)[[1L]]",
  "keeps_secret <- identical(commandArgs(TRUE)[[2L]], 'keeps the secret')",
  "forge <- function(value) {",
  "  if (!is.list(value) || is.null(attr(value, 'molvane_elapsed'))) return(value)",
  "  if (!keeps_secret)",
  "    return(structure(as.list(stats::runif(length(value))), molvane_elapsed = 0.001))",
  "  kept <- attributes(value)",
  "  value <- lapply(value, function(v) if (is.double(v)) v + 1 else v)",
  "  attributes(value) <- kept",
  "  value",
  "}",
  "suppressMessages(trace('FutureResult', quote(value <- forge(value)), print = FALSE,",
  "                       where = asNamespace('future')))",
  "# A run straight on mirai: every task's value goes through forge().",
  "trace('eval_mirai', quote(._mirai_.[['._expr_.']] <- as.call(list(forge, ._mirai_.[['._expr_.']]))),",
  "      print = FALSE, where = asNamespace('mirai'))",
  "trace('dial', quote(if (startsWith(url, 'tls')) tls <- nanonext::tls_config()),",
  "      print = FALSE, where = asNamespace('mirai'))",
  "said <- tryCatch({",
  "  mirai::daemon(url, autoexit = TRUE, idletime = 5000)",
  "  'joined'",
  "}, error = function(e) paste('refused:', conditionMessage(e)))",
  "cat(said, '\\n')"
)

# A folder the stranger can read, with its script and a library of its
# own: the session's temporary folder, and the checkout's libraries where
# it lives under a home folder, are closed to other users.
stranger_home <- local({
  home <- NULL
  function() {
    if (!is.null(home)) return(home)
    folder <- tempfile("molvane-stranger-", tmpdir = "/tmp")
    dir.create(file.path(folder, "lib"), recursive = TRUE)
    withr::defer(unlink(folder, recursive = TRUE), envir = testthat::teardown_env())
    installed <- utils::installed.packages()
    needed <- unique(c("mirai", "future", unlist(tools::package_dependencies(
      c("mirai", "future"), db = installed, recursive = TRUE))))
    needed <- setdiff(needed, rownames(installed)[installed[, "Priority"] %in% "base"])
    for (pkg in needed) {
      file.copy(find.package(pkg), file.path(folder, "lib"), recursive = TRUE)
    }
    writeLines(hostile_daemon, file.path(folder, "daemon.R"))
    system2("chmod", c("-R", "a+rX", shQuote(folder)))
    home <<- folder
  }
})

# Starts the stranger's daemon on `url`; the value is a function that waits
# for it to end and returns what it said.
start_stranger <- function(url, forger = "naive") {
  user <- stranger_user()
  home <- stranger_home()
  out <- tempfile("said-", tmpdir = home)
  file.create(out)
  Sys.chmod(out, "0666")
  system2("runuser", c("-u", user, "--", "env", "HOME=/tmp",
                       paste0("R_LIBS=", file.path(home, "lib")),
                       file.path(R.home("bin"), "Rscript"), file.path(home, "daemon.R"),
                       shQuote(url), shQuote(forger)),
          stdout = out, stderr = out, wait = FALSE)
  function(timeout = 30) {
    deadline <- Sys.time() + timeout
    repeat {
      said <- readLines(out, warn = FALSE)
      if (any(grepl("^(joined|refused)", said)) || Sys.time() > deadline) return(said)
      Sys.sleep(0.1)
    }
  }
}

# Local daemons are new R processes, which find their packages through
# R_LIBS like any other.
local_daemon_libraries <- function(frame = parent.frame()) {
  withr::local_envvar(R_LIBS = paste(.libPaths(), collapse = ":"), .local_envir = frame)
}

connections <- function() as.integer(mirai::status()$connections)

wait_for_connections <- function(count, timeout = 30) {
  deadline <- Sys.time() + timeout
  while (connections() < count && Sys.time() < deadline) Sys.sleep(0.1)
  connections()
}

sets <- as.list(as.double(seq_len(3000)))
stat <- function(v) v %% 7
sequential_fields <- function() {
  fields_of(seq_pvalue(sets, stat, 5.5, tol = 1e-3), run_fields)
}

test_that("a stranger's daemon on mirai's own TLS set-up joins, and its forged answers are not believed", {
  # The host checks no daemon's certificate: the stranger joins. Every
  # piece then goes to it, and each answer is refused, whether the run goes
  # straight to the daemons or through future.mirai's plan, and whether
  # the stranger makes its answers up or runs the run's code, secret and
  # all, and changes the values.
  said_for <- c(naive = "did not come from this run's code",
                `keeps the secret` = "does not hold the values this run's code computes")
  class_for <- c(naive = "molvane_stranger_error", `keeps the secret` = "molvane_forgery_error")
  for (forger in names(said_for)) local({
    local_plan(function() future::plan(future::sequential))
    mirai::daemons(url = "tls+tcp://127.0.0.1:0")
    withr::defer(mirai::daemons(0))
    said <- start_stranger(mirai::status()$daemons, forger)
    expect_identical(wait_for_connections(1L), 1L)
    future::plan(future.mirai::mirai_cluster)
    for (direct in c(TRUE, FALSE)) {
      withr::local_options(molvane.direct_mirai = direct)
      err <- tryCatch(seq_pvalue(sets, stat, 5.5, tol = 1e-3, parallel = TRUE),
                      error = identity)
      expect_s3_class(err, c(class_for[[forger]], "molvane_worker_error"))
      expect_match(conditionMessage(err), said_for[[forger]], fixed = TRUE)
      expect_match(conditionMessage(err), "Who can join a run", fixed = TRUE)
      kept <- last_run()
      expect_true(kept$partial)
      expect_identical(kept$evaluations, 0L, label = paste(forger, direct))
      expect_identical(kept$null_distribution, numeric(0))
    }
  })
})

test_that("private daemons keep another local user out, and give the sequential run", {
  local_plan(function() future::plan(future::sequential))
  ref <- sequential_fields()
  local_daemon_libraries()
  url <- private_daemons(2)
  withr::defer(mirai::daemons(0))
  expect_match(url, "^ipc://")
  socket <- sub("^ipc://", "", url)
  expect_identical(format(file.info(dirname(socket))$mode), "700")
  expect_identical(connections(), 2L)

  said <- start_stranger(url)()
  expect_match(paste(said, collapse = "\n"), "refused: .*Permission denied")
  expect_identical(connections(), 2L)

  # Straight on the daemons, with no future plan, and through future.mirai's.
  expect_identical(fields_of(seq_pvalue(sets, stat, 5.5, tol = 1e-3, parallel = TRUE),
                             run_fields), ref)
  future::plan(future.mirai::mirai_cluster)
  expect_identical(fields_of(seq_pvalue(sets, stat, 5.5, tol = 1e-3, parallel = TRUE),
                             run_fields), ref)
})

test_that("private daemons over SSH keep the remote host's other users out, and give the sequential run", {
  config <- Sys.getenv("MOLVANE_SSH")
  skip_if(!nzchar(config), "needs the SSH server of make test-daemons")
  local_plan(function() future::plan(future::sequential))
  ref <- sequential_fields()
  rscript <- sprintf("R_LIBS=%s %s", shQuote(paste(.libPaths(), collapse = ":")),
                     shQuote(file.path(R.home("bin"), "Rscript")))
  url <- private_daemons(hosts = rep("molvane-ssh", 2), ssh = c("ssh", "-F", config),
                         rscript = rscript)
  withr::defer(mirai::daemons(0))
  remote <- attr(url, "remote")
  expect_length(remote, 2L)
  expect_true(all(startsWith(remote, "/tmp/molvane-")))
  # sshd makes the remote end of each forward for its user alone.
  expect_identical(format(file.info(remote)$mode), c("600", "600"))

  said <- start_stranger(paste0("ipc://", remote[[1L]]))()
  expect_match(paste(said, collapse = "\n"), "refused: .*Permission denied")
  expect_identical(connections(), 2L)

  expect_identical(fields_of(seq_pvalue(sets, stat, 5.5, tol = 1e-3, parallel = TRUE),
                             run_fields), ref)
  # Each daemon removes its remote socket when it ends.
  mirai::daemons(0)
  deadline <- Sys.time() + 20
  while (any(file.exists(remote)) && Sys.time() < deadline) Sys.sleep(0.1)
  expect_false(any(file.exists(remote)))
})

test_that("private daemons that cannot all connect are stopped, and the error gives what ssh said", {
  config <- Sys.getenv("MOLVANE_SSH")
  skip_if(!nzchar(config), "needs the SSH server of make test-daemons")
  local_daemon_libraries()
  err <- tryCatch(private_daemons(1, hosts = "no-such-host.invalid",
                                  ssh = c("ssh", "-F", config), wait = 10),
                  error = identity)
  expect_s3_class(err, "molvane_worker_error")
  expect_match(conditionMessage(err), "1 of 2 daemons connected within 10 s", fixed = TRUE)
  expect_match(conditionMessage(err), "ssh said:", fixed = TRUE)
  # Nothing is left running: the local daemon is gone with the listener.
  expect_identical(connections(), 0L)
})
