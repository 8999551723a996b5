# mirai daemons that only the user who starts them can reach. mirai's own
# listeners are open to anyone who can reach them: its local daemons use an
# abstract socket, which has no permissions and whose name every user can
# read in /proc/net/unix, and a TCP port (with TLS or not) takes any daemon
# that dials it, since the host never asks a daemon for a certificate. Here
# the host listens on a Unix socket in a folder only its user can enter, and
# a remote daemon reaches it through an SSH connection that forwards a Unix
# socket of the remote machine, which sshd makes readable by that user alone.

#' Start mirai daemons that only you can reach
#'
#' Starts \pkg{mirai} daemons, on this machine and on others over SSH, that
#' listen and connect in a way no other user can join, for
#' \code{\link{seq_pvalue}(..., parallel = TRUE)}, which then runs straight
#' on them (no future plan is needed), and for
#' \code{future::plan(future.mirai::mirai_cluster)}. See
#' \code{\link{parallel}}, section "Who can join a run", for what it
#' protects against and what it does not.
#'
#' The session listens on a Unix socket in a new folder of its temporary
#' directory (mode 0700, made under umask 077), which only your user (and
#' root) can open. Each local daemon is a new R process of yours. Each remote
#' daemon is started by \command{ssh} on its host with the options
#' \code{BatchMode=yes} (no prompt: a host whose key is not already known, or
#' that asks for a password, fails) and \code{ExitOnForwardFailure=yes}, and
#' a forward (\code{-R}) of a Unix socket of the remote host, at a random
#' path under \file{/tmp}, to the session's socket; sshd makes that socket
#' readable and writable by your remote user only (through its
#' \code{StreamLocalBindMask}, 0177 unless the site has changed it), and the
#' daemon removes it when it ends. The daemons end with \code{mirai::daemons(0)}.
#'
#' @param n The number of daemons to start on this machine.
#' @param hosts The hosts to start a daemon each on, as \command{ssh} names
#'   them (\code{"node1"}, \code{"user@node1"} or a host of your SSH
#'   configuration); repeat a host for more daemons on it.
#' @param ssh The \command{ssh} command, with any options of its own, such as
#'   \code{c("ssh", "-F", "~/.ssh/cluster_config")}.
#' @param rscript How the remote hosts start \command{Rscript}, written into
#'   the remote shell command as it stands (for example
#'   \code{"R_LIBS=~/R/lib /opt/R/bin/Rscript"}); the remote hosts need
#'   \pkg{mirai}.
#' @param wait Seconds to wait for every daemon to connect.
#' @return The address the daemons connect to, invisibly, with the remote
#'   sockets' paths as its attribute \code{"remote"}. If not every daemon
#'   has connected within \code{wait} seconds, the daemons are stopped and
#'   the error gives what \command{ssh} said.
#' @examples
#' \dontrun{
#' private_daemons(2, hosts = c("node1", "node1", "node2"))
#' res <- seq_pvalue(gen, stat, observed, parallel = TRUE)
#' mirai::daemons(0)
#' }
#' @export
private_daemons <- function(n = if (length(hosts)) 0L else 2L, hosts = NULL,
                            ssh = "ssh", rscript = "Rscript", wait = 60) {
  n <- check_count(n, "n")
  check_strings(hosts, "hosts", allow_null = TRUE)
  check_strings(ssh, "ssh")
  check_strings(rscript, "rscript", single = TRUE)
  check_number(wait, "wait")
  if (wait <= 0) abort_argument("wait", sprintf("`wait` must be positive, not %s.", format(wait)))
  total <- n + length(hosts)
  if (!total) abort_argument("n", "Give `n` or `hosts`: with neither, no daemon would start.")
  if (.Platform$OS.type != "unix") {
    abort_argument("n", "`private_daemons()` needs Unix sockets, which this system lacks.")
  }
  if (!requireNamespace("mirai", quietly = TRUE)) {
    abort_argument("n", "`private_daemons()` needs the mirai package: install.packages(\"mirai\")")
  }

  folder <- tempfile("molvane-daemons-")
  dir.create(folder, mode = "0700")
  local <- file.path(folder, "host.sock")
  # A Unix socket's path is at most 107 bytes on Linux, 103 on macOS.
  if (nchar(local, "bytes") > 100L) {
    abort_argument("n", sprintf(paste0("The socket path %s is too long for a Unix ",
                                       "socket: set TMPDIR to a shorter folder."), local))
  }
  url <- paste0("ipc://", local)
  old <- Sys.umask("077")
  started <- tryCatch(mirai::daemons(url = url, dispatcher = TRUE),
                      finally = Sys.umask(old))
  ok <- FALSE
  on.exit(if (!ok) mirai::daemons(0), add = TRUE)
  if (n) mirai::launch_local(n)
  remote <- vapply(seq_along(hosts), function(i) {
    paste0("/tmp/molvane-", run_secret(), ".sock")
  }, "")
  logs <- file.path(folder, sprintf("ssh-%d.log", seq_along(hosts)))
  for (i in seq_along(hosts)) {
    command <- sprintf("%s -e 'mirai::daemon(\"ipc://%s\")'; rm -f %s",
                       rscript, remote[[i]], remote[[i]])
    system2(ssh[[1L]], c(ssh[-1L], "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes",
                         "-R", paste0(remote[[i]], ":", local), shQuote(hosts[[i]]),
                         shQuote(command)),
            stdout = logs[[i]], stderr = logs[[i]], wait = FALSE)
  }
  deadline <- Sys.time() + wait
  joined <- function() as.integer(mirai::status()$connections)
  while (joined() < total && Sys.time() < deadline) Sys.sleep(0.1)
  if (joined() < total) {
    said <- unlist(lapply(logs[file.exists(logs)], readLines, warn = FALSE))
    abort(sprintf("%d of %d daemons connected within %s s; the daemons are stopped.%s",
                  joined(), total, format(wait),
                  if (length(said)) paste0("\nssh said:\n", paste(said, collapse = "\n")) else ""),
          "molvane_worker_error")
  }
  ok <- TRUE
  invisible(structure(url, remote = remote))
}
