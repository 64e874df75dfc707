# Assembly rate of the sparse matrix, into local and into host-shared rows.
kirvo_add_bench(bench_sparse_assembly SOURCES ../bench/SparseAssemblyBench.cpp LIBS kirvo_numerics)
