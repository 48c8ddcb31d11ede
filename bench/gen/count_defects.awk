# Counts, without trusting the generator, what gen_gedcom's defects leave in
# a file, so that bench/run.sh can hold the two tallies against each other.
# Prints one line:
#   indi N fam N dropped N missing N duplicate N blank N misplaced N
# indi and fam count distinct identifiers; dropped counts pointers between an
# individual and a family that only one side makes (each dropped line leaves
# one such pointer on the other side); missing counts FAMS/FAMC/HUSB/WIFE/
# CHIL lines whose target no record has; duplicate counts identifiers that
# stand on more than one record; blank counts lines that hold nothing but
# blanks; misplaced counts HUSB, WIFE, CHIL and DIV lines in individuals and
# BIRT, SEX, NAME and FAMC lines in families.
# Holds every pointer in memory: meant for files of some ten thousand
# individuals, not for the large benchmark files.

{ sub(/\r$/, "") }

/^ *$/ { blank++; next }

$1 == "0" {
  type = $3
  id = $2
  if (type == "INDI" || type == "FAM") {
    if (id in seen) { if (seen[id]++ == 1) duplicate++ }
    else { seen[id] = 1; if (type == "INDI") indi++; else fam++ }
  } else {
    type = ""
  }
  next
}

$1 == "1" && type == "INDI" {
  if ($2 == "FAMS" || $2 == "FAMC") { side_indi[id " " $2 " " $3] = 1; ptr[++np] = $3 }
  else if ($2 == "HUSB" || $2 == "WIFE" || $2 == "CHIL" || $2 == "DIV") misplaced++
  next
}

$1 == "1" && type == "FAM" {
  if ($2 == "HUSB" || $2 == "WIFE") { side_fam[$3 " FAMS " id] = 1; ptr[++np] = $3 }
  else if ($2 == "CHIL") { side_fam[$3 " FAMC " id] = 1; ptr[++np] = $3 }
  else if ($2 == "BIRT" || $2 == "SEX" || $2 == "NAME" || $2 == "FAMC") misplaced++
  next
}

END {
  for (k = 1; k <= np; k++) if (!(ptr[k] in seen)) missing++
  # A pointer to a missing record is counted as missing, not as dropped.
  for (p in side_indi) { split(p, a, " "); if (!(p in side_fam) && (a[3] in seen)) dropped++ }
  for (p in side_fam) { split(p, a, " "); if (!(p in side_indi) && (a[1] in seen)) dropped++ }
  printf "indi %d fam %d dropped %d missing %d duplicate %d blank %d misplaced %d\n",
         indi, fam, dropped, missing, duplicate, blank, misplaced
}
