/* A single global int, the file's only declaration; ISO C requires a translation unit to declare
   something. */
int krn_placeholder;
