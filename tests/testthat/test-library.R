test_that("the library makes exactly one symbol visible: pvalue", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  so <- system.file("libs", paste0("molvane", .Platform$dynlib.ext),
                    package = "molvane")
  expect_true(file.exists(so))
  out <- system2(nm, c("-D", "--defined-only", shQuote(so)), stdout = TRUE)
  symbols <- vapply(strsplit(trimws(out), "[[:space:]]+"),
                    function(f) f[[length(f)]], "")
  # Markers the linker itself defines in every shared object.
  platform <- c("_init", "_fini", "_edata", "_end", "__bss_start")
  expect_identical(setdiff(symbols, platform), "pvalue")
})

test_that("R finds pvalue by name and nothing else", {
  expect_true(is.loaded("pvalue", PACKAGE = "molvane"))
  for (name in c("R_init_molvane", "pvalue_", "Pvalue", "main")) {
    expect_false(is.loaded(name, PACKAGE = "molvane"), label = name)
    expect_error(.Call(name, PACKAGE = "molvane"), "not available")
  }
})
