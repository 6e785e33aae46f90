# bash completion for trawlex: options and setting names come from the program's own help, which
# is made from its tables, so they never fall behind.
_trawlex() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  [[ $COMP_CWORD -gt 0 ]] && prev=${COMP_WORDS[COMP_CWORD-1]}
  local help
  help=$("${COMP_WORDS[0]}" --help 2>/dev/null) || return 0
  case $prev in
    --set)
      COMPREPLY=($(compgen -W "$(sed -n 's/^  \([A-Za-z][A-Za-z0-9]*\)=.*/\1=/p' <<<"$help")" -- "$cur"))
      compopt -o nospace 2>/dev/null
      return 0 ;;
    -P|--out)
      COMPREPLY=($(compgen -d -- "$cur"))
      return 0 ;;
    -i|--input-file)
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0 ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(grep -o -- ' --[a-z][a-z-]*' <<<"$help" | sort -u)" -- "$cur"))
    return 0
  fi
  COMPREPLY=($(compgen -f -X '!*.ini' -- "$cur") $(compgen -d -- "$cur"))
}
complete -F _trawlex trawlex
