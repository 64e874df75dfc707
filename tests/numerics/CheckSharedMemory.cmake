# Sorted first among the .cmake files of this folder, so the others can use it.

# After an MPI test at each process count, checks that no shared-memory object carrying the
# test's suffix is left in /dev/shm.
function(kirvo_numerics_shm_check name)
  foreach(np 1 3)
    add_test(NAME ${name}_np${np}_shm_clean
             COMMAND sh -c "if ls -a /dev/shm | grep -F -e '_${KIRVO_TREE_TOKEN}_${name}_np${np}'; then exit 1; fi")
    set_tests_properties(${name}_np${np} PROPERTIES FIXTURES_SETUP ${name}_np${np}_ran)
    set_tests_properties(${name}_np${np}_shm_clean PROPERTIES FIXTURES_REQUIRED ${name}_np${np}_ran)
  endforeach()
endfunction()
