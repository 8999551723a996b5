# The statistic of a stated cost that the parallel benchmarks use: the sleep
# data's difference in means, recomputed until that much time has passed.
# The clock is Sys.time(), to the microsecond here: proc.time() counts in
# milliseconds, which made a "0.5 ms" statistic cost about 1 ms.
sleep_x <- sleep$extra
sleep_g <- sleep$group == "2"
costly <- function(cost) {
  force(cost)
  function(g) {
    stop_at <- as.numeric(Sys.time()) + cost
    repeat {
      d <- mean(sleep_x[g]) - mean(sleep_x[!g])
      if (as.numeric(Sys.time()) >= stop_at) return(d)
    }
  }
}
