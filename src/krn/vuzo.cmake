# Sources of krn (paths relative to src/).
target_sources(krn PRIVATE
)
