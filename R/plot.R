# A picture of a run: the running estimate with the final interval and the
# stopping point, and the null distribution with the observed value.
#' @method plot seq_pvalue
#' @export
#' @noRd
plot.seq_pvalue <- function(x, which = c("estimate", "null"), ...) {
  if (!is.character(which) || !length(which) || anyNA(which) ||
      !all(which %in% c("estimate", "null"))) {
    abort_argument("which", sprintf("`which` must name one or both of \"estimate\" and \"null\", not %s.",
                 describe(which)))
  }
  which <- unique(which)
  k <- length(x$null_distribution)
  if (!k) {
    abort_argument("x", "Nothing was evaluated in `x`, so there is nothing to plot.")
  }
  if (length(which) == 2L) {
    old <- graphics::par(mfrow = c(1L, 2L))
    on.exit(graphics::par(old))
  }
  if ("estimate" %in% which) plot_estimate(x, k, ...)
  if ("null" %in% which) plot_null(x, ...)
  invisible(x)
}

plot_estimate <- function(x, k, ...) {
  # Which statistics counted, from the kept values, as the run counted them.
  # Missing statistics are in neither count.
  margin <- attr(x, "run")$settings$counting$tie_margin
  counting <- new_counting(x$alternative, x$ties, x$statistic[[1L]],
                           if (is.null(margin)) default_tie_margin else margin)
  present <- !is.na(x$null_distribution)
  running <- cumsum(exceeds(counting, x$null_distribution)) / pmax(cumsum(present), 1)
  if (counting$two_sided) running <- pmin(1, 2 * running)
  # The confidence sequence over the whole run, at about 200 points: it
  # holds p at every one of them at once.
  band <- sequence_band(counting, x$null_distribution, x$conf_level)
  ylim <- range(0, running, x$p_interval, x$p_anytime_interval)
  graphics::plot(seq_len(k), running, type = "l", log = if (k > 1L) "x" else "",
                 ylim = ylim, xlab = "evaluations", ylab = paste0("estimate (", estimate_formula(list(alternative = x$alternative)), ")"),
                 main = "Running estimate", ...)
  graphics::polygon(c(band$k, rev(band$k)), c(band$lower, rev(band$upper)),
                    border = NA, col = grDevices::adjustcolor("darkorange", alpha.f = 0.15))
  graphics::lines(seq_len(k), running)
  graphics::rect(1, x$p_interval[1L], k, x$p_interval[2L], border = NA,
                 col = grDevices::adjustcolor("steelblue", alpha.f = 0.2))
  graphics::abline(h = x$p_estimate, lty = 2, col = "steelblue")
  if (!is.na(x$alpha)) graphics::abline(h = x$alpha, col = "firebrick")
  graphics::abline(v = k, lty = 3)
  graphics::points(k, x$p_estimate, pch = 19, col = "steelblue")
  graphics::legend("topright", bty = "n", cex = 0.8,
                   legend = c(sprintf("%g%% CI at the stop", 100 * x$conf_level),
                              sprintf("%g%% confidence sequence", 100 * x$conf_level),
                              if (isTRUE(x$partial)) sprintf("partial: ended after %d", k)
                              else sprintf("stopped after %d", k)),
                   fill = c(grDevices::adjustcolor("steelblue", alpha.f = 0.2),
                            grDevices::adjustcolor("darkorange", alpha.f = 0.15), NA),
                   border = NA, lty = c(NA, NA, 3))
}

sequence_band <- function(counting, values, conf_level) {
  hits <- exceeds(counting, values)
  present <- !is.na(values)
  n <- length(values)
  at <- unique(round(exp(seq(0, log(n), length.out = 200L))))
  b <- cumsum(hits)[at]
  k <- cumsum(present)[at]
  bounds <- count_answers(b, k, FALSE, counting$two_sided, conf_level)$p_anytime_interval
  list(k = at, lower = bounds[1L, ], upper = bounds[2L, ])
}

plot_null <- function(x, ...) {
  finite <- x$null_distribution[is.finite(x$null_distribution)]
  if (!length(finite)) {
    graphics::plot.new()
    graphics::title(main = "Null distribution: no finite statistics")
    return(invisible())
  }
  observed <- x$statistic[[1L]]
  bars <- null_bars(x)
  if (!is.null(bars)) {
    # A discrete statistic: one bar per value, so that no bin is a hairline
    # and the sets tied with the observed value show as a bar of their own
    # under the dashed line.
    graphics::plot(bars$value, bars$count, type = "h", lend = "butt",
                   lwd = max(2, min(12, 300 / nrow(bars))),
                   col = ifelse(bars$tied, "firebrick", "grey55"),
                   xlim = range(bars$value, observed), ylim = c(0, max(bars$count)),
                   xlab = "statistic", ylab = "sets", main = "Null distribution", ...)
    graphics::abline(v = observed, col = "firebrick", lty = 2)
    graphics::legend("topleft", bty = "n", cex = 0.8, lwd = c(1, 6),
                     lty = c(2, 1), col = "firebrick",
                     legend = c("observed", sprintf("tied with it: %d sets", sum(bars$count[bars$tied]))))
    return(invisible())
  }
  graphics::hist(finite, breaks = "FD", xlim = range(finite, observed),
                 col = "grey85", border = "white", xlab = "statistic",
                 main = "Null distribution", ...)
  graphics::abline(v = observed, col = "firebrick", lwd = 2)
  graphics::legend("topleft", bty = "n", cex = 0.8, lwd = 2,
                   col = "firebrick", legend = "observed")
}

# The values of a discrete statistic (at most `most` of them, told apart up
# to rounding) with the sets at each and whether it ties the observed value
# as the run counted ties; NULL for a statistic with more values, which a
# histogram shows.
null_bars <- function(x, most = 60L) {
  finite <- x$null_distribution[is.finite(x$null_distribution)]
  key <- signif(finite, 12L)
  values <- sort(unique(key))
  if (length(values) > most) return(NULL)
  margin <- attr(x, "run")$settings$counting$tie_margin
  if (is.null(margin)) margin <- default_tie_margin
  observed <- x$statistic[[1L]]
  data.frame(value = values, count = tabulate(match(key, values), length(values)),
             tied = abs(values - observed) <= tie_delta(observed, margin) |
               signif(observed, 12L) == values)
}

# The hypotheses in order, against what decides them. Under a
# multiple-testing procedure the rejections are those whose adjusted
# p-values (p.adjust() of the upper ends the run decides on) are at most
# alpha, so those are drawn against a flat line at alpha, with a segment
# down to the adjusted lower end where the two differ (the certified
# decision's sequences): a hypothesis is rejected exactly where its point
# lies on or below the line, not rejected where its segment lies above it,
# undecided where it crosses. Without a procedure, the p-values against
# alpha or nothing.
#' @method plot seq_pvalue_many
#' @export
#' @noRd
plot.seq_pvalue_many <- function(x, ...) {
  shown <- many_plot_data(x)
  m <- nrow(shown)
  colour <- c(rejected = "firebrick", "p <= alpha" = "firebrick", "not rejected" = "grey40",
              "p > alpha" = "grey40", undecided = "darkorange")
  col <- if (is.null(x$decision)) "grey40" else colour[shown$decision]
  adjusted <- !is.null(shown$lower)
  # A log scale has no 0: ends at 0 are drawn at the lowest end there is.
  ends <- c(shown$lower, shown$upper, x$alpha)
  ylim <- range(ends[is.finite(ends) & ends > 0], 1)
  graphics::plot(seq_len(m), shown$upper, log = "y", pch = 19, cex = 0.5, col = col,
                 ylim = ylim, xlab = "hypotheses, by p-value",
                 ylab = if (adjusted) sprintf("adjusted p-value (%s)", x$adjust) else "p-value",
                 main = if (adjusted) "Adjusted p-values of the hypotheses" else
                   "p-values of the hypotheses", ...)
  if (adjusted) {
    open <- shown$lower < shown$upper
    if (any(open)) {
      graphics::segments(which(open), pmax(shown$lower[open], ylim[[1L]]), which(open),
                         shown$upper[open], col = col[open])
    }
  }
  if (!is.na(x$alpha)) {
    graphics::abline(h = x$alpha, col = "steelblue", lwd = 2)
    graphics::legend("bottomright", bty = "n", cex = 0.8,
                     col = c("firebrick", "grey40", "darkorange", "steelblue"),
                     pch = c(19, 19, 19, NA), lty = c(NA, NA, NA, 1),
                     legend = c("rejected", "not rejected", "undecided",
                                sprintf("alpha = %s", format(x$alpha))))
  }
  invisible(x)
}

# What plot() draws for many hypotheses, in its order: the upper ends
# (adjusted under a procedure) and, under one, the adjusted lower ends.
many_plot_data <- function(x) {
  bounds <- attr(x, "run")$state$counts$bounds
  procedure <- !is.null(x$decision) && !identical(x$adjust, "none") && !is.null(bounds)
  if (procedure) {
    upper <- stats::p.adjust(bounds[2L, ], x$adjust)
    lower <- stats::p.adjust(bounds[1L, ], x$adjust)
  } else {
    upper <- unname(x$p.value)
    lower <- NULL
  }
  ord <- order(upper, if (is.null(lower)) upper else lower)
  out <- data.frame(hypothesis = names(x$p.value)[ord], upper = upper[ord])
  if (!is.null(lower)) out$lower <- lower[ord]
  if (!is.null(x$decision)) out$decision <- unname(x$decision[ord])
  out
}
