# The rule a call of seq_pvalue() asks for: a rule object, `tol` (the
# tolerance rule's short form), the older flat form (a rule's name as
# `rule` and its settings as arguments), or the default; each translated
# into the rule object it stands for.

# The run's rule, resolved for its hypotheses: the object given as `rule`,
# the older flat form (a rule's name, or its settings as arguments), `tol`
# alone (the tolerance rule's short form) or the default. `flat` says which
# flat settings were given, `values` holds them and `tol`.
rule_of_call <- function(rule, flat, by_tol, many, two_sided, values) {
  recipe <- if (!is.null(rule) && !is.character(rule)) {
    given_rule(rule, by_tol, flat)
  } else if (is.character(rule) || any(flat)) {
    flat_rule(rule, flat, by_tol, many, values)
  } else if (by_tol) {
    tolerance(values$tol)
  } else if (many) discoveries() else decision()
  resolve_rule(recipe, many, two_sided, by_tol = by_tol)
}

# A rule passed as `rule`: one of the constructors' objects, checked again
# by its constructor, so that one edited by hand is refused like a bad
# argument. `tol` is the tolerance rule's short form, and the flat settings
# the older form's (`flat` says which were given), so neither can go with a
# rule object as well.
given_rule <- function(rule, by_tol, flat = FALSE) {
  if (!inherits(rule, "molvane_rule") || !is.list(rule) ||
      !isTRUE(rule$name %in% names(rule_constructors))) {
    abort_argument("rule", sprintf(paste0(
      "`rule` must be a rule made by decision(), tolerance(), exceedances(), ",
      "buckets(), discoveries() or fixed(), not %s."), describe(rule)))
  }
  if (any(flat)) {
    setting <- names(flat)[flat][[1L]]
    abort_argument(setting, sprintf(paste0(
      "`%s` is a setting of a rule, and this run is given its rule as an object: ",
      "give the setting to the rule's constructor, as in %s(%s = ...)."),
      setting, rule_constructors[[rule$name]], setting))
  }
  if (by_tol) {
    abort_argument("tol", sprintf(paste0(
      "`tol` is the short form of rule = tolerance(tol), and this run's rule is %s; ",
      "give one of them."), format(rule)))
  }
  do.call(rule_constructors[[rule$name]], unclass(rule)[setdiff(names(rule), "name")])
}

# The older form of a rule: its name as `rule` and its settings as
# arguments of seq_pvalue(). It is translated into the object it stands
# for, which gives the same run, and a message says once per session how
# to write it now. Each setting is refused with a rule that does not take
# it, as the object's constructor would not.
flat_rule <- function(name, flat, by_tol, many, values) {
  given <- c(tol = by_tol, flat)
  name <- if (is.null(name)) {
    implied_rule(given[c("tol", "h", "thresholds")], many, given[["risk"]])
  } else pick_option(name, "rule", c("decision", "tol", "exceedances", "buckets", "discoveries"))
  # Whether the rule applies to the run's hypotheses is said before its
  # settings are judged.
  check_rule_applies(name, many, by_tol)
  owners <- list(tol = "tol", h = c("exceedances", "discoveries"),
                 alpha = c("decision", "discoveries"), boundaries = "decision",
                 thresholds = "buckets", risk = c("decision", "buckets"),
                 adjust = c("decision", "discoveries"))
  for (setting in names(owners)) {
    if (given[[setting]] && !name %in% owners[[setting]]) {
      abort_argument(setting, sprintf("`%s` applies only with %s; this run's rule is \"%s\".",
                                      setting, paste0("rule = \"", owners[[setting]], "\"",
                                                      collapse = " or "), name))
    }
  }
  v <- values
  recipe <- switch(name,
    tol = tolerance(v$tol),
    exceedances = exceedances(v$h),
    decision = decision(v$alpha, v$risk, if (flat[["boundaries"]]) v$boundaries,
                        if (flat[["adjust"]]) v$adjust),
    buckets = buckets(v$thresholds, v$risk),
    discoveries = discoveries(if (flat[["h"]]) v$h, v$alpha, v$adjust))
  if (is.null(the$said_flat)) {
    the$said_flat <- TRUE
    inform(sprintf(paste0(
      "A rule is now an object passed as `rule`: this run's is `rule = %s`. The rule's ",
      "name as `rule` and its settings (`h`, `alpha`, `risk`, `thresholds`, `boundaries`, ",
      "`adjust`) as arguments of seq_pvalue() still give the same run. ",
      "This message is shown once per session."), format(recipe)),
      "molvane_deprecation_message")
  }
  recipe
}

# The rule of a run whose `rule` is not given: the one whose own argument is
# (`tol` alone asks for the tolerance rule), else the decision rule, which
# answers the question most runs of one hypothesis are for with a bounded
# risk; for many hypotheses the discoveries, which the default budget
# answers where a certified classification of every one often cannot, or
# with `risk` given, that certified classification, which it is the risk of.
implied_rule <- function(given, many = FALSE, risk = FALSE) {
  rules <- c(tol = "tol", h = "exceedances", thresholds = "buckets")[given]
  if (length(rules) > 1L) {
    abort_argument(names(rules)[[2L]], sprintf(paste0(
      "`%s` and `%s` belong to different rules (\"%s\" and \"%s\"); ",
      "give `rule` and that rule's argument only."),
      names(rules)[[1L]], names(rules)[[2L]], rules[[1L]], rules[[2L]]))
  }
  if (length(rules)) rules[[1L]] else if (many && !risk) "discoveries" else "decision"
}
