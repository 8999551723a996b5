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
  margin <- attr(x, "run")$counting$tie_margin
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
  if (identical(x$rule, "decision")) graphics::abline(h = x$alpha, col = "firebrick")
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
  sides <- if (counting$two_sided) 2 else 1
  bounds <- pmin(sides * robbins_bounds(b, k, (1 - conf_level) / sides), 1)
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
  graphics::hist(finite, breaks = "FD", xlim = range(finite, observed),
                 col = "grey85", border = "white", xlab = "statistic",
                 main = "Null distribution", ...)
  graphics::abline(v = observed, col = "firebrick", lwd = 2)
  graphics::legend("topleft", bty = "n", cex = 0.8, lwd = 2,
                   col = "firebrick", legend = "observed")
}

# The p-values in order against the procedure's threshold line (BH's
# alpha i / m, Bonferroni's alpha / m, ...), coloured by decision.
#' @method plot seq_pvalue_many
#' @export
#' @noRd
plot.seq_pvalue_many <- function(x, ...) {
  p <- x$p.value
  m <- length(p)
  ord <- order(p)
  colour <- if (!is.null(x$decision)) {
    c(rejected = "firebrick", "p <= alpha" = "firebrick", "not rejected" = "grey40",
      "p > alpha" = "grey40", undecided = "darkorange")[x$decision[ord]]
  } else "grey40"
  graphics::plot(seq_len(m), p[ord], log = "y", pch = 19, cex = 0.5, col = colour,
                 xlab = "hypotheses, by p-value", ylab = "p-value",
                 main = "p-values of the hypotheses", ...)
  if (x$rule %in% c("decision", "discoveries")) {
    line <- switch(x$adjust, BH = , fdr = x$alpha * seq_len(m) / m,
                   BY = x$alpha * seq_len(m) / (m * sum(1 / seq_len(m))),
                   bonferroni = rep(x$alpha / m, m),
                   holm = x$alpha / (m - seq_len(m) + 1),
                   hochberg = x$alpha / (m - seq_len(m) + 1),
                   rep(x$alpha, m))
    graphics::lines(seq_len(m), line, col = "steelblue", lwd = 2)
    graphics::legend("bottomright", bty = "n", cex = 0.8,
                     col = c("firebrick", "grey40", "darkorange", "steelblue"),
                     pch = c(19, 19, 19, NA), lty = c(NA, NA, NA, 1),
                     legend = c("rejected", "not rejected", "undecided",
                                sprintf("%s threshold", x$adjust)))
  }
  invisible(x)
}
