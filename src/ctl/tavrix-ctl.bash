# Bash completion of tavrix-ctl: commands, options, device codes, catalog
# names and setting keys, the words coming from tavrix-ctl itself
# (tavrix-ctl --complete ...), so they always match the program and the
# hub's database.

_tavrix_ctl_offer() {
  local cur=$1 w
  shift
  COMPREPLY=()
  while IFS= read -r w; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$w")")
  done < <("${_tavrix_ctl_bin:-tavrix-ctl}" --complete "$@" 2>/dev/null)
}

_tavrix_ctl() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  _tavrix_ctl_bin=${COMP_WORDS[0]}
  if [[ $COMP_CWORD -eq 1 ]]; then
    _tavrix_ctl_offer "$cur" commands
    return
  fi
  local cmd=${COMP_WORDS[1]}
  case $prev in
    --model) _tavrix_ctl_offer "$cur" models; return ;;
    --manufacturer) _tavrix_ctl_offer "$cur" manufacturers; return ;;
    --protocol) _tavrix_ctl_offer "$cur" protocols; return ;;
    --interface) _tavrix_ctl_offer "$cur" interfaces; return ;;
    --device) _tavrix_ctl_offer "$cur" devices; return ;;
    --password-file|--out|--examples) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --level) COMPREPLY=($(compgen -W "error warning info debug" -- "$cur")); return ;;
  esac
  if [[ $cur == -* ]]; then
    _tavrix_ctl_offer "$cur" options "$cmd"
    return
  fi
  case $cmd in
    edit|remove|test|status)
      if [[ $COMP_CWORD -eq 2 ]]; then _tavrix_ctl_offer "$cur" devices
      elif [[ $cmd == test && $COMP_CWORD -eq 3 ]]; then
        COMPREPLY=($(compgen -W "receipt document payment weighing" -- "$cur"))
      fi ;;
    catalog)
      [[ $COMP_CWORD -eq 2 ]] && COMPREPLY=($(compgen -W "manufacturers models protocols interfaces" -- "$cur")) ;;
    settings)
      if [[ $COMP_CWORD -eq 2 ]]; then COMPREPLY=($(compgen -W "get set unset" -- "$cur"))
      elif [[ $COMP_CWORD -eq 3 ]]; then _tavrix_ctl_offer "$cur" settings
      fi ;;
    exec) COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
}

complete -F _tavrix_ctl tavrix-ctl
