library(testthat)
library(molvane)

test_check("molvane")
