#!/bin/sh
# velrun against hostile command lines, files and standard streams: every
# case must end with its own status and a message, and leave the macro's
# sources as they were.
#
#     command_line.sh <velrun>
velrun=$1
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
cd "$work" || exit 1

printf 'println("hi");\n' > S.mac
printf 'println("m");\n' > mod.mac
printf 'import mod;\nSetOutput("MOD.mac");\nprintln("over the module");\nSetOutput();\nprintln("back")\n' > onto.mac
printf 'SetOutput("/dev/full");\nprintln("lost");\nSetOutput();\nprintln("back")\n' > side.mac
printf 'var x = (1 + ;\n' > 'привет.mac'
mkdir folder.mac
ln S.mac hard.mac
ln -s S.mac soft.txt
truncate -s $((16 * 1024 * 1024 + 1)) big.mac
cp S.mac locked.mac
chmod 000 locked.mac
cp S.mac S.orig
cp mod.mac mod.orig

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# status | text standard error must hold | shell command ($V is velrun)
cases='
64|no macro file given|$V
64|unknown option -x|$V -x S.mac
64|option -o needs a value|$V -o
64|no macro file nothere.mac|$V nothere.mac
66|is a directory|$V folder.mac
66|is a directory|$V folder
66|not a regular file|$V /dev/zero
66|too large|$V big.mac
4|is a source of the macro|$V -o s.mac S.mac
4|is a source of the macro|$V -o ./S.MAC s.mac
4|is a source of the macro|$V -o hard.mac S.mac
4|is a source of the macro|$V -o soft.txt S.mac
4|is a source of the macro|$V -o MOD.mac onto.mac
4|cannot write /dev/full|$V -o /dev/full S.mac
4|cannot write standard output|$V S.mac > /dev/full
4|standard output is closed|$V S.mac >&-
4|cannot write /dev/full|$V -o out.txt side.mac
0|is a source of the macro|$V -o out.txt onto.mac
2|привет.mac:1:15: error 14|$V -o out.txt привет.mac
0||$V S.mac
'
if [ "$(id -u)" != 0 ]; then cases="$cases
66|Permission denied|\$V locked.mac"
fi

V="$velrun"
echo "$cases" | while IFS='|' read -r want text command; do
  [ -n "$command" ] || continue
  sh -c "V='$V'; $command" > stdout.txt 2> stderr.txt < /dev/null
  got=$?
  [ "$got" = "$want" ] || { echo "FAIL: $command: status $got, expected $want"; cat stderr.txt; echo x >> failed; }
  if [ -n "$text" ] && ! grep -qF -- "$text" stderr.txt; then
    echo "FAIL: $command: no \"$text\" on standard error:"; cat stderr.txt; echo x >> failed
  fi
  grep -q 'Sanitizer\|terminate called\|Aborted' stderr.txt && { echo "FAIL: $command:"; cat stderr.txt; echo x >> failed; }
  cmp -s S.mac S.orig || { echo "FAIL: $command: S.mac changed"; cp S.orig S.mac; echo x >> failed; }
  cmp -s mod.mac mod.orig || { echo "FAIL: $command: mod.mac changed"; cp mod.orig mod.mac; echo x >> failed; }
done
[ -f failed ] && failures=$(wc -l < failed)

# The file name is written once: into the output in its code page, on
# standard error in UTF-8 as given.
"$V" 'привет.mac' > out.txt 2> err.txt
grep -q "$(printf '\216\350\250\241\252\240 \257\340\250\242\245\342.mac')" out.txt || fail "CP866 output lacks the CP866 name: $(od -c out.txt | head -3)"
"$V" -u 'привет.mac' > out.txt 2> /dev/null
grep -q 'Ошибка привет.mac строка 1' out.txt || fail "UTF-8 output: $(cat out.txt)"
grep -q 'Ð\|╨' out.txt err.txt && fail "a name encoded twice: $(cat out.txt err.txt)"
"$V" -o 'вывод.txt' S.mac && grep -q hi 'вывод.txt' || fail "output to a Cyrillic name"
"$V" -o '/нет/вывод.txt' S.mac 2> err.txt
grep -q '/нет/вывод.txt не открыт' err.txt || fail "message of an output not opened: $(cat err.txt)"

# The output of a run that switched away from a module's source is whole,
# and an output file is emptied before it is written.
printf 'a longer text than the output\n' > out.txt
"$V" -o out.txt onto.mac 2> /dev/null
[ "$(tr -d '\r' < out.txt)" = "$(printf 'm\nover the module\nback')" ] || fail "onto.mac output: $(cat out.txt)"

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "all cases pass"
